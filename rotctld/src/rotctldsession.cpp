#include "rotctldsession.h"

#include "rotctldbridgeprivate.h"
#include "rotctlprotocol.h"

#include <boost/asio/error.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace halvik::rotctld {

RotctldSession::RotctldSession(RotctldBridgePrivate& bridge_)
    : bridge(bridge_)
    , connection(io)
{}

RotctldSession::~RotctldSession()
{
    close();
    if (thread.joinable()) {
        thread.join();
    }
}

void RotctldSession::start()
{
    thread = std::thread([this] { serve(); });
}

void RotctldSession::close()
{
    // Ends run() on the session's thread, which then closes the socket itself: a socket is
    // never touched by two threads. Before run() began, run() returns at once.
    io.stop();
}

void RotctldSession::serve()
{
    try {
        boost::system::error_code ec;
        const auto remote = connection.remote_endpoint(ec);
        peerText = ec ? std::string("a client")
                      : remote.address().to_string() + ':' + std::to_string(remote.port());
        // Each reply is one small write that a client waits for.
        connection.set_option(boost::asio::ip::tcp::no_delay(true), ec);
        bridge.log("connection from " + peerText);
        readLine();
        io.run();
    } catch (const std::exception& e) {
        bridge.log(peerText + ": internal error: " + e.what() + "; connection closed");
    } catch (...) {
        bridge.log(peerText + ": internal error; connection closed");
    }
    closeSocket();
    done = true;
}

void RotctldSession::closeSocket()
{
    // Errors on shutdown and close are ignored: the peer may have gone already.
    boost::system::error_code ignored;
    connection.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    connection.close(ignored);
}

void RotctldSession::readLine()
{
    boost::asio::async_read_until(connection, input, '\n',
                                  [this](const boost::system::error_code& error,
                                         std::size_t length) { handleLine(error, length); });
}

void RotctldSession::handleLine(const boost::system::error_code& error, std::size_t length)
{
    if (error == boost::asio::error::not_found) {
        bridge.log(peerText + ": a line longer than " + std::to_string(maxLine) +
                   " bytes; connection closed");
        send("RPRT -" + std::to_string(protocol::hamlib::InvalidArgument) + "\n", true);
        return;
    }
    if (error) {
        // End of stream, reset, or closed by the bridge: nothing is owed to anyone.
        closeSocket();
        return;
    }
    const char* data = static_cast<const char*>(input.data().data());
    const std::string line(data, length - 1);
    input.consume(length);

    const protocol::Request request = protocol::parseRequest(line);
    if (request.verb == protocol::Verb::Quit) {
        closeSocket();
        return;
    }
    if (request.verb == protocol::Verb::None) {
        readLine();
        return;
    }
    send(bridge.answer(request, peerText), false);
}

void RotctldSession::send(std::string text, bool thenClose)
{
    output = std::move(text);
    boost::asio::async_write(
        connection, boost::asio::buffer(output),
        [this, thenClose](const boost::system::error_code& error, std::size_t) {
            if (error || thenClose) {
                closeSocket();
            } else {
                readLine();
            }
        });
}

} // namespace halvik::rotctld
