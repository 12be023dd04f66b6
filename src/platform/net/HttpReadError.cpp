/*
 * Turns a failed request read into a raw answer text, then ends the connection gently. The send
 * side is shut, and incoming bytes are read and dropped by a handler that renews itself until an
 * error or the one-second deadline; only then is the socket closed.
 */
#include "platform/net/HttpReadError.h"

#include <boost/beast/http/error.hpp>

#include <array>
#include <chrono>

namespace tavimo::net {

namespace http = boost::beast::http;

std::string answerToReadError(const boost::system::error_code& ec)
{
    // Errors outside Beast's HTTP category, such as socket errors and timeouts, get no answer.
    if (ec.category() != http::make_error_code(http::error::bad_method).category())
        return {};
    const char* status = nullptr;
    switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::need_more:
    case http::error::need_buffer:
    case http::error::buffer_overflow:
        return {};
    case http::error::header_limit:
        status = "431 Request Header Fields Too Large";
        break;
    case http::error::body_limit:
        status = "413 Payload Too Large";
        break;
    default:
        status = "400 Bad Request";
        break;
    }
    // A complete reply with an empty body; Connection: close tells the peer nothing more follows.
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

namespace {
struct Drain {
    boost::beast::tcp_stream* stream;
    // owner keeps the stream's holder alive across the reads. scratch is shared so the buffer
    // stays valid each time the handler is moved into the next read.
    std::shared_ptr<void> owner;
    std::shared_ptr<std::array<char, 4096>> scratch;

    void operator()(const boost::system::error_code& ec, std::size_t)
    {
        // Any error ends the drain, the peer's end of stream and the deadline set before the first
        // read included.
        if (ec) {
            stream->close();
            return;
        }
        stream->async_read_some(boost::asio::buffer(*scratch), std::move(*this));
    }
};
}

void closeAfterAnswer(boost::beast::tcp_stream& stream, std::shared_ptr<void> owner)
{
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    stream.expires_after(std::chrono::seconds(1));
    Drain drain{&stream, std::move(owner), std::make_shared<std::array<char, 4096>>()};
    stream.async_read_some(boost::asio::buffer(*drain.scratch), std::move(drain));
}

} // namespace tavimo::net
