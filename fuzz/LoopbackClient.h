// One fuzz input sent over a fresh loopback connection, answered until the server closes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzing {

// Sends the bytes, half-closes and reads everything the server answers. A refused connection means
// the listener stopped accepting: that is a finding, so the run aborts with the reason.
//
// We half-close first, so every connection leaves this side in TIME_WAIT for a minute; at a few
// thousand inputs a second that would use up the ephemeral ports of one source address, and
// connect would fail for reasons that have nothing to do with the listener. Each connection
// therefore comes from its own address in 127.0.0.0/8.
inline std::string exchange(std::uint16_t port, std::string_view bytes)
{
    namespace asio = boost::asio;
    static std::uint32_t next = 0;
    next = next % 0xfffffd + 1; // 127.0.0.1 … 127.255.255.253
    const asio::ip::address_v4 from((127u << 24) | next);

    // Asynchronous operations, because libFuzzer's timers send signals: a blocking connect or
    // read would fail with EINTR, which the reactor simply retries.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::tcp::v4(), ec);
    if (!ec)
        socket.bind({from, 0}, ec);
    std::string answer;
    if (!ec) {
        socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, [&](boost::system::error_code e) {
            ec = e;
            if (e)
                return;
            asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                [&](boost::system::error_code, std::size_t) {
                    boost::system::error_code ignored;
                    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                    asio::async_read(socket, asio::dynamic_buffer(answer),
                                     [](boost::system::error_code, std::size_t) {});
                });
        });
        io.run();
    }
    if (ec) {
        std::fprintf(stderr, "no connection from %s: %s\n", from.to_string().c_str(), ec.message().c_str());
        std::abort();
    }
    return answer;
}

} // namespace fuzzing
