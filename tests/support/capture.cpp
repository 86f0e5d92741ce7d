/*
 * StreamCapture swaps a stream's buffer for its own string buffer when built and puts the old
 * buffer back when destroyed, so text and lines return whatever was written in between. readFile
 * reads a whole file in Qt text mode.
 */
#include "capture.h"

#include <QtCore/QFile>

namespace halvik::test {

// previous depends on buffer already existing, which holds because buffer is declared before
// previous.
StreamCapture::StreamCapture(std::ostream& stream)
    : stream(stream)
    , previous(stream.rdbuf(buffer.rdbuf()))
{}

StreamCapture::~StreamCapture()
{
    stream.rdbuf(previous);
}

std::string StreamCapture::text() const
{
    return buffer.str();
}

std::vector<std::string> StreamCapture::lines() const
{
    std::vector<std::string> result;
    std::istringstream in(buffer.str());
    // getline drops each '\n', so a trailing newline adds no empty last line.
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // Text mode turns "\r\n" into "\n" on reading. An open failure gives an empty array.
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? file.readAll() : QByteArray();
}

} // namespace halvik::test
