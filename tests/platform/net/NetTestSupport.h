#pragma once

// Small blocking clients and helpers for the network tests: real sockets on 127.0.0.1.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tavimo::net::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Polls pred until it holds or the time is up; returns its last value.
inline bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline tcp::endpoint local(std::uint16_t port)
{
    return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
}

// A plain TCP connection.
struct RawClient {
    asio::io_context io;
    tcp::socket socket{io};
    std::string pending; // bytes read past what the caller asked for

    explicit RawClient(std::uint16_t port) { socket.connect(local(port)); }

    void write(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }

    // Reads through the blank line after the header block; returns the head including it.
    std::string readHead()
    {
        boost::system::error_code ec;
        auto n = asio::read_until(socket, asio::dynamic_buffer(pending), "\r\n\r\n", ec);
        if (ec)
            return {};
        std::string head = pending.substr(0, n);
        pending.erase(0, n);
        return head;
    }

    std::string readExactly(std::size_t count)
    {
        boost::system::error_code ec;
        if (pending.size() < count)
            asio::read(socket, asio::dynamic_buffer(pending), asio::transfer_exactly(count - pending.size()), ec);
        std::string out = pending.substr(0, count);
        pending.erase(0, out.size());
        return out;
    }

    // Everything until the peer closes.
    std::string readToEnd()
    {
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(pending), ec);
        std::string out;
        out.swap(pending);
        return out;
    }
};

// True when a plain HTTP request on port gets an answer within limit.
inline bool answersWithin(std::uint16_t port, std::chrono::milliseconds limit)
{
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(local(port), ec);
    if (ec)
        return false;
    asio::write(socket, asio::buffer(std::string("GET /x HTTP/1.1\r\nHost: x\r\n\r\n")), ec);
    std::string data;
    bool answered = false;
    asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n",
                           [&](boost::system::error_code e, std::size_t) { answered = !e; });
    io.run_for(limit);
    return answered;
}

struct HttpReply {
    std::string head; // status line and header lines, through the blank line
    std::string body;
};

// Reads one response whose body length is given by Content-Length.
inline HttpReply readHttpReply(RawClient& client)
{
    HttpReply reply;
    reply.head = client.readHead();
    const std::string key = "\r\nContent-Length: ";
    auto at = reply.head.find(key);
    if (at != std::string::npos)
        reply.body = client.readExactly(std::stoul(reply.head.substr(at + key.size())));
    return reply;
}

// A Beast RFC 6455 client.
struct WsClient {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;

    explicit WsClient(std::uint16_t port)
    {
        ws.next_layer().connect(local(port));
        ws.handshake("127.0.0.1:" + std::to_string(port), "/");
    }

    void send(const std::string& text)
    {
        ws.text(true);
        ws.write(asio::buffer(text));
    }

    std::string receive()
    {
        buffer.consume(buffer.size());
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
};

} // namespace tavimo::net::test
