// RFC 6455 conformance of the WebSocket listener, one table over real sockets, grouped the way
// the common conformance suites group it: framing, pings, fragmentation, UTF-8, close codes,
// limits. Each case writes raw client frames to an echoing server and compares every frame the
// server sends back until it closes or falls silent.

#include "NetTestSupport.h"

#include "platform/net/NetworkThread.h"
#include "platform/net/WsServer.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavimo::net::test {
namespace {

// The server's message size limit for this table; the limit cases build messages of exactly this
// size and one byte more.
constexpr std::size_t kMaxMessage = 1024;

// One frame from a client: masked with a fixed key unless told otherwise.
std::string frame(int opcode, const std::string& payload, bool fin = true, bool masked = true, int rsv = 0)
{
    std::string out;
    // In the first byte, FIN is bit 0x80, rsv is shifted into bits 0x70 (rsv 4 sets RSV1) and the
    // opcode takes the low four bits.
    out += char((fin ? 0x80 : 0) | (rsv << 4) | opcode);
    const std::size_t n = payload.size();
    // The mask flag is the top bit of the second byte, which also carries the 7-bit length.
    const char mask = masked ? char(0x80) : 0;
    // Lengths up to 125 fit in the second byte. 126 is followed by a 16-bit big-endian length and
    // 127 by a 64-bit one; for example, 300 bytes gives 126, then 0x01 and 0x2C.
    if (n < 126) {
        out += char(mask | char(n));
    } else if (n < 65536) {
        out += char(mask | 126);
        out += char(n >> 8);
        out += char(n & 0xFF);
    } else {
        out += char(mask | 127);
        for (int i = 7; i >= 0; --i)
            out += char((std::uint64_t(n) >> (8 * i)) & 0xFF);
    }
    // A fixed masking key. Each payload byte is XORed with key[i % 4], and the server undoes this
    // with the key it reads from the frame.
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked)
        out.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < n; ++i)
        out += masked ? char(payload[i] ^ key[i % 4]) : payload[i];
    return out;
}

// Short forms for text, continuation and ping frames, masked, with the fin flag passed through.
std::string text(const std::string& payload, bool fin = true) { return frame(0x1, payload, fin); }
std::string cont(const std::string& payload, bool fin = true) { return frame(0x0, payload, fin); }
std::string ping(const std::string& payload, bool fin = true) { return frame(0x9, payload, fin); }

std::string closeFrame(int code, const std::string& reason = {})
{
    std::string payload;
    // The close code goes first as two big-endian bytes, then the reason follows.
    payload += char((code >> 8) & 0xFF);
    payload += char(code & 0xFF);
    return frame(0x8, payload + reason);
}

// What the server sent, one word per frame: "text:<payload>", "pong:<payload>", "close:<code>"
// (or "close:-" without a code); "silent" when it sent nothing more for a while.
std::vector<std::string> exchange(std::uint16_t port, const std::string& bytes)
{
    // Each case gets its own io_context and socket, so no leftover bytes or state from one case
    // reach the next.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(local(port));
    asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                 "Sec-WebSocket-Version: 13\r\n\r\n")));
    std::string data;
    // read_until may read past the blank line, so only the handshake head is erased and any frame
    // bytes that came with it are kept.
    asio::read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n");
    data.erase(0, data.find("\r\n\r\n") + 4);
    boost::system::error_code written;
    // A write error is kept and not checked, so the frames the server sent before closing are
    // still read and compared.
    asio::write(socket, asio::buffer(bytes), written); // the server may close before all is sent

    std::vector<std::string> seen;
    auto need = [&](std::size_t count) {
        // Reads until count bytes are buffered; false on close or when nothing comes for 300 ms.
        while (data.size() < count) {
            // ec starts as would_block and only the completion handler changes it, so would_block
            // after run_for means nothing arrived within 300 ms.
            boost::system::error_code ec = asio::error::would_block;
            std::size_t n = 0;
            std::vector<char> chunk(64 * 1024);
            socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code e, std::size_t got) {
                ec = e;
                n = got;
            });
            // The context must be restarted because the previous run left it stopped.
            io.restart();
            io.run_for(std::chrono::milliseconds(300));
            if (ec == asio::error::would_block) {
                // The pending read is cancelled and run to completion, so its handler, which
                // refers to this loop's locals, finishes before they go out of scope.
                socket.cancel();
                io.restart();
                io.run();
                seen.push_back("silent");
                return false;
            }
            if (ec)
                return false;
            data.append(chunk.data(), n);
        }
        return true;
    };
    for (;;) {
        // Two bytes give the opcode and the 7-bit length; 126 or 127 means the extended length
        // must arrive before the payload can be cut out.
        if (!need(2))
            break;
        const int opcode = data[0] & 0x0F;
        std::uint64_t length = std::uint8_t(data[1]) & 0x7F;
        // Server frames are unmasked, so the header is 2, 4 or 10 bytes with no key.
        std::size_t head = 2;
        if (length == 126) {
            if (!need(4))
                break;
            length = (std::uint8_t(data[2]) << 8) | std::uint8_t(data[3]);
            head = 4;
        } else if (length == 127) {
            if (!need(10))
                break;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | std::uint8_t(data[std::size_t(i)]);
            head = 10;
        }
        if (!need(head + length))
            break;
        const std::string payload = data.substr(head, length);
        data.erase(0, head + length);
        if (opcode == 0x1) {
            seen.push_back("text:" + payload);
        } else if (opcode == 0xA) {
            seen.push_back("pong:" + payload);
        } else if (opcode == 0x8) {
            // The code is read big-endian; for example, bytes 0x03 and 0xF1 give 1009. A close
            // ends the exchange, so nothing after it is read.
            seen.push_back(payload.size() >= 2
                               ? "close:" + std::to_string((std::uint8_t(payload[0]) << 8) | std::uint8_t(payload[1]))
                               : std::string("close:-"));
            break;
        } else {
            // Any other opcode is recorded by number, so an unexpected frame still shows up as a
            // mismatch.
            seen.push_back("opcode:" + std::to_string(opcode));
        }
    }
    return seen;
}

// group and name only label failures; expected lists the server's frames in the order sent.
struct Case {
    const char* group;
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
};

std::vector<Case> cases()
{
    // 125 bytes is the largest control payload and 126 is one over it; big needs the 64-bit length
    // form because 70000 exceeds 65535.
    const std::string k125(125, 'p');
    const std::string k126(126, 'p');
    const std::string big(70000, 'b');
    const std::string atLimit(kMaxMessage, 'l');
    return {
        {"framing", "short text is echoed", text("hello"), {"text:hello", "silent"}},
        {"framing", "empty text is echoed", text(""), {"text:", "silent"}},
        {"framing", "16-bit length", text(std::string(300, 'm')), {"text:" + std::string(300, 'm'), "silent"}},
        {"framing", "binary is dropped, text after it is not", frame(0x2, "bin") + text("after"), {"text:after", "silent"}},
        {"framing", "RSV1 without an extension", frame(0x1, "x", true, true, 4), {"close:1002"}},
        {"framing", "reserved data opcode 3", frame(0x3, "x"), {"close:1002"}},
        {"framing", "reserved control opcode 11", frame(0xB, "x"), {"close:1002"}},
        {"framing", "unmasked client frame", frame(0x1, "x", true, false), {"close:1002"}},

        {"pings", "ping is answered with its payload", ping("abc"), {"pong:abc", "silent"}},
        {"pings", "ping with 125 bytes", ping(k125), {"pong:" + k125, "silent"}},
        {"pings", "ping with 126 bytes", ping(k126), {"close:1002"}},
        {"pings", "fragmented ping", ping("a", false), {"close:1002"}},
        {"pings", "unsolicited pong is ignored", frame(0xA, "u") + text("x"), {"text:x", "silent"}},

        {"fragmentation", "two fragments arrive as one message", text("fr", false) + cont("ag"), {"text:frag", "silent"}},
        {"fragmentation", "ping between fragments", text("a", false) + ping("p") + cont("b"), {"pong:p", "text:ab", "silent"}},
        {"fragmentation", "continuation without a start", cont("x"), {"close:1002"}},
        {"fragmentation", "new message before the last fragment", text("a", false) + text("b"), {"close:1002"}},
        {"fragmentation", "empty fragments", text("", false) + cont("", false) + cont("z"), {"text:z", "silent"}},

        {"utf-8", "valid multibyte text", text("\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5"),
         {"text:\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5", "silent"}},
        {"utf-8", "code point split across fragments", text("\xce", false) + cont("\xba"), {"text:\xce\xba", "silent"}},
        {"utf-8", "overlong encoding", text("\xc0\xaf"), {"close:1007"}},
        {"utf-8", "surrogate half", text("\xed\xa0\x80"), {"close:1007"}},
        {"utf-8", "invalid byte in a later fragment", text("ok", false) + cont("\xff"), {"close:1007"}},

        {"close codes", "1000 is echoed", closeFrame(1000), {"close:1000"}},
        {"close codes", "no code gets 1000", frame(0x8, ""), {"close:1000"}},
        {"close codes", "one byte of payload", frame(0x8, "x"), {"close:1002"}},
        {"close codes", "3000 is echoed", closeFrame(3000), {"close:3000"}},
        {"close codes", "4999 is echoed", closeFrame(4999), {"close:4999"}},
        {"close codes", "999", closeFrame(999), {"close:1002"}},
        {"close codes", "1005 may not be sent", closeFrame(1005), {"close:1002"}},
        {"close codes", "1016 is reserved", closeFrame(1016), {"close:1002"}},
        {"close codes", "5000 is undefined", closeFrame(5000), {"close:1002"}},
        {"close codes", "65535 is undefined", closeFrame(65535), {"close:1002"}},
        {"close codes", "reason not UTF-8", closeFrame(1000, "\xff"), {"close:1002"}},
        {"close codes", "text after close is ignored", closeFrame(1000) + text("late"), {"close:1000"}},

        {"limits", "64-bit length over the limit", text(big), {"close:1009"}},
        {"limits", "message at the limit", text(atLimit), {"text:" + atLimit, "silent"}},
        {"limits", "one byte over", text(atLimit + "x"), {"close:1009"}},
        {"limits", "fragments adding up to one byte over", text(atLimit, false) + cont("x"), {"close:1009"}},
    };
}

TEST(WsProtocolTable, EveryCaseGetsItsAnswer)
{
    NetworkThread net;
    net.start();
    {
        WsServer::Limits limits;
        limits.maxMessageBytes = kMaxMessage;
        WsServer server(net, limits);
        // The handler consumes first, so reading never pauses, then echoes the message back; the
        // echo produces the table's text entries.
        server.onMessage = [&server](ConnectionId id, std::string message) {
            server.messageConsumed(id, message.size());
            server.send(id, std::move(message));
        };
        server.addBinding("127.0.0.1", 0);
        server.start();
        ASSERT_EQ(server.boundPorts().size(), 1u);
        const auto port = server.boundPorts().front();
        // Cases run one after another against the same server, each over its own connection.
        for (const Case& c : cases()) {
            const auto seen = exchange(port, c.bytes);
            std::string shown;
            for (const auto& s : seen)
                shown += " [" + s.substr(0, 40) + "]";
            EXPECT_EQ(seen, c.expected) << c.group << ": " << c.name << " got" << shown;
        }
        // Still serving after all of it.
        WsClient client(port);
        client.send("still here");
        EXPECT_EQ(client.receive(), "still here");
    }
    // The server's scope ends first, so it is destroyed while the thread still runs.
    net.stop();
}

} // namespace
} // namespace tavimo::net::test
