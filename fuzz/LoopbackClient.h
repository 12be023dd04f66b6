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

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::tcp::v4(), ec);
    if (!ec)
        socket.bind({from, 0}, ec);
    if (!ec)
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) {
        std::fprintf(stderr, "no connection from %s: %s\n", from.to_string().c_str(), ec.message().c_str());
        std::abort();
    }
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::string answer;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

} // namespace fuzzing
