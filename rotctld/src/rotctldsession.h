#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace halvik::rotctld {

class RotctldBridgePrivate;

/// One client connection, served on a thread of its own: reads a line, has the bridge answer it
/// on that thread (device commands included, so no other thread is woken for them), writes the
/// answer, and only then reads the next line, so that replies keep the order of the requests.
/// A slow device command holds up its own connection only.
class RotctldSession
{
public:
    /// Longest request line taken; a longer one ends the connection.
    static constexpr std::size_t maxLine = 4096;

    explicit RotctldSession(RotctldBridgePrivate& bridge);
    /// Ends serving and joins the thread, after the device command in progress.
    ~RotctldSession();

    RotctldSession(const RotctldSession&) = delete;
    RotctldSession& operator=(const RotctldSession&) = delete;

    /// Where the acceptor puts the connection; it belongs to this session's own io context.
    boost::asio::ip::tcp::socket& socket() { return connection; }
    /// Starts the thread serving the accepted connection. Throws std::system_error when no
    /// thread can be started.
    void start();
    /// Ends serving; callable from any thread.
    void close();
    /// True once the thread is done, so that joining it does not wait.
    bool finished() const { return done; }

private:
    void serve();
    void readLine();
    void handleLine(const boost::system::error_code& error, std::size_t length);
    void send(std::string text, bool thenClose);
    void closeSocket();

    RotctldBridgePrivate& bridge;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket connection;
    boost::asio::streambuf input{maxLine};
    std::string peerText;
    std::string output;
    std::atomic<bool> done{false};
    std::thread thread;
};

} // namespace halvik::rotctld
