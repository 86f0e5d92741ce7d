#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace halvik::test {

/// Replaces a standard stream's buffer for the lifetime of the object. Not for streams that
/// other threads write to meanwhile.
class StreamCapture
{
public:
    explicit StreamCapture(std::ostream& stream);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text() const;
    std::vector<std::string> lines() const;

private:
    std::ostream& stream;
    std::ostringstream buffer;
    std::streambuf* previous;
};

/// A text file's contents with "\n" line ends (results files have the platform's line ends);
/// empty when it cannot be read.
QByteArray readFile(const QString& path);

} // namespace halvik::test
