#pragma once

#include <QtCore/QIODevice>

namespace halvik::paths {

/// Reads a device as a file opened in text mode for as long as it lives ('\r' dropped, as the
/// file readers have always read), and gives the device its own mode back at the end. The
/// readers that take a device use it, so a buffer reads exactly as the file would.
class TextMode
{
public:
    explicit TextMode(QIODevice& device, bool enabled = true)
        : device_(device)
        , was_(device.isTextModeEnabled())
    {
        device_.setTextModeEnabled(enabled);
    }
    ~TextMode() { device_.setTextModeEnabled(was_); }

    TextMode(const TextMode&) = delete;
    TextMode& operator=(const TextMode&) = delete;

private:
    QIODevice& device_;
    bool was_;
};

} // namespace halvik::paths
