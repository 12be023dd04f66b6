/*
 * Serves one client of the older Hixie-76 WebSocket handshake, from the HTTP request already read
 * until the socket closes. run registers the session, joins the outbound budget and makes sure the
 * eight key3 bytes that follow the request are buffered; answerHandshake writes the 101 response,
 * after which frames are parsed and read in a loop paced by the backlog of delivered messages not
 * yet consumed. Outgoing text goes through the outbound queue one write at a time, framed by a
 * start and an end byte, and a null entry stands for the closing frame. send, close and consumed
 * post to the stream's executor, where every other step runs.
 */
#include "platform/net/WsHixieSession.h"

#include "platform/net/HixieHandshake.h"
#include "platform/net/NetLog.h"
#include "platform/net/WsServerState.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace tavimo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
const unsigned char kFrameStart = 0x00;
const unsigned char kFrameEnd = 0xFF;
const unsigned char kCloseFrame[2] = {0xFF, 0x00};
constexpr std::size_t kReadChunk = 64 * 1024;

// A missing header yields an empty string, which then appears as an empty value in the response.
std::string fieldValue(const http::request<http::string_body>& request, beast::string_view name)
{
    auto it = request.find(name);
    return it == request.end() ? std::string() : std::string(it->value());
}
}

WsHixieSession::WsHixieSession(ConnectionId id, beast::tcp_stream stream, beast::flat_buffer buffer,
                               std::shared_ptr<WsServerState> state)
    : WsConnection(id)
    , m_stream(std::move(stream))
    , m_buffer(std::move(buffer))
    , m_state(std::move(state))
    , m_queue(m_stream.get_executor(), m_state->limits.maxQueuedBytes, m_state->limits.stallTimeout)
    , m_backlog(m_state->limits.maxWaitingMessages, m_state->limits.maxWaitingBytes)
{
}

WsHixieSession::~WsHixieSession()
{
    m_state->registry.remove(id(), this);
}

void WsHixieSession::run(http::request<http::string_body> request, PendingTicket pending,
                         ConnectionQuota::Ticket quota)
{
    // The session is registered before the handshake ends; m_open is still false, so sends made
    // meanwhile are dropped.
    m_state->registry.put(shared_from_this());
    m_pending = std::move(pending);
    m_quota = std::move(quota);
    // The budget keeps this callback, so it holds only a weak pointer, and it posts the drop
    // because the budget may call it from any thread.
    m_queue.joinBudget(m_state->budget, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            asio::post(self->m_stream.get_executor(), [self] { self->drop("hixie peer reads too slowly: outbound budget spent"); });
    });
    m_request = std::move(request);
    // The request has no Content-Length, so key3 is still in the buffer or on its way.
    if (m_buffer.size() >= 8) {
        answerHandshake();
        return;
    }
    m_stream.expires_after(m_state->limits.handshakeTimeout);
    // Only the missing bytes are read: with 3 buffered, exactly 5 more, so no frame bytes are
    // taken here.
    asio::async_read(m_stream, m_buffer, asio::transfer_exactly(8 - m_buffer.size()),
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                fail(ec, "hixie key3");
                self->shutdown();
                return;
            }
            self->answerHandshake();
        });
}

void WsHixieSession::answerHandshake()
{
    const auto* bytes = static_cast<const char*>(m_buffer.data().data());
    auto answer = hixieChallengeResponse(fieldValue(m_request, "Sec-WebSocket-Key1"),
                                         fieldValue(m_request, "Sec-WebSocket-Key2"),
                                         std::string_view(bytes, 8));
    // The eight key bytes are consumed so that any frames behind them stay at the front of the
    // buffer.
    m_buffer.consume(8);
    // When no answer can be computed, the socket is shut down without any response.
    if (!answer) {
        shutdown();
        return;
    }
    m_handshake = "HTTP/1.1 101 WebSocket Protocol Handshake\r\n"
                  "Upgrade: WebSocket\r\n"
                  "Connection: Upgrade\r\n";
    m_handshake += "Sec-WebSocket-Origin: " + fieldValue(m_request, "Origin") + "\r\n";
    m_handshake += "Sec-WebSocket-Location: ws://" + fieldValue(m_request, "Host")
        + std::string(m_request.target()) + "\r\n";
    const auto protocol = fieldValue(m_request, "Sec-WebSocket-Protocol");
    if (!protocol.empty())
        m_handshake += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
    m_handshake += "\r\n";
    // The challenge answer follows the blank line, as the body of the 101 response.
    m_handshake += *answer;
    m_request = {};

    m_stream.expires_after(m_state->limits.handshakeTimeout);
    // m_handshake is a member so the bytes stay alive until the write completes.
    asio::async_write(m_stream, asio::buffer(m_handshake),
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->m_handshake.clear();
            if (ec) {
                fail(ec, "hixie handshake");
                self->shutdown();
                return;
            }
            // From now on the stream has no timeout; a peer that stops reading is caught by the
            // queue's stall timer and the budget instead.
            self->m_stream.expires_never();
            // Releasing the pending ticket takes the connection out of the pending limit, so it
            // can no longer be evicted as a slow handshake.
            self->m_pending.release();
            self->m_open = true;
            // Frames may have arrived right behind key3.
            if (!self->processFrames() || self->m_backlog.paused())
                return;
            self->read();
        });
}

void WsHixieSession::read()
{
    // Up to 64 KiB is prepared; only the n bytes read are committed.
    m_stream.async_read_some(m_buffer.prepare(kReadChunk),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) {
                fail(ec, "hixie read");
                self->m_open = false;
                self->shutdown();
                return;
            }
            self->m_buffer.commit(n);
            if (self->processFrames() && !self->m_backlog.paused())
                self->read();
        });
}

bool WsHixieSession::processFrames()
{
    const std::size_t maxMessage = m_state->limits.maxMessageBytes;
    for (;;) {
        if (m_backlog.full()) {
            // With the backlog full, no read is started and parsing stops.
            m_backlog.pause(shared_from_this()); // consumed() goes on from here
            return true;
        }
        const auto* data = static_cast<const unsigned char*>(m_buffer.data().data());
        const std::size_t size = m_buffer.size();
        if (size == 0)
            break;
        const unsigned char type = data[0];
        if (type & 0x80) {
            // Length-prefixed frame: base-128 length, high bit = more digits.
            std::uint64_t length = 0;
            std::size_t pos = 1;
            bool complete = false;
            // Example: the bytes 0x81 0x05 give 1, then 1*128+5 = 133, and the clear high bit of
            // 0x05 ends the length.
            while (pos < size) {
                const unsigned char b = data[pos++];
                length = length * 128 + (b & 0x7F);
                // Checking after every digit keeps length at most maxMessage*128+127, so it cannot
                // overflow.
                if (length > maxMessage) {
                    shutdown();
                    return false;
                }
                if (!(b & 0x80)) {
                    complete = true;
                    break;
                }
            }
            // A length still cut off waits for more bytes.
            if (!complete)
                break;
            // The closing frame stops all parsing; it is answered only once, and reading is not
            // resumed.
            if (type == 0xFF && length == 0) {
                m_open = false;
                if (!m_closing) {
                    m_closing = true;
                    enqueue(nullptr); // answer the closing frame, then shut down
                }
                return false;
            }
            if (size - pos < length)
                break;
            m_buffer.consume(pos + length); // binary data: dropped
            continue;
        }
        // m_scanned remembers how far earlier calls searched for the end byte, so each byte is
        // searched once: 10 bytes without it leave m_scanned at 9, and the next search starts at
        // data+10.
        const void* end = size > m_scanned + 1
            ? std::memchr(data + 1 + m_scanned, kFrameEnd, size - 1 - m_scanned)
            : nullptr;
        if (!end) {
            m_scanned = size - 1;
            // Text with no end byte after more than maxMessage bytes ends the connection.
            if (m_scanned > maxMessage) {
                shutdown();
                return false;
            }
            break;
        }
        const std::size_t payload = static_cast<const unsigned char*>(end) - (data + 1);
        // Only text frames within the limit are delivered; others are consumed and dropped, and
        // the backlog counts a payload only when deliver accepts it.
        if (type == kFrameStart && payload <= maxMessage
            && m_state->deliver(id(), std::string(reinterpret_cast<const char*>(data + 1), payload)))
            m_backlog.delivered(payload);
        m_buffer.consume(payload + 2);
        m_scanned = 0;
    }
    // After a large message the emptied buffer gives back its memory.
    if (m_buffer.size() == 0 && m_buffer.capacity() > 4 * kReadChunk)
        m_buffer.shrink_to_fit();
    return true;
}

void WsHixieSession::consumed(std::size_t bytes)
{
    asio::post(m_stream.get_executor(), [self = shared_from_this(), bytes] {
        self->m_backlog.consumed(bytes);
        // Frames are parsed again and reading restarts only when the session is open and resume()
        // returns true.
        if (!self->m_open || !self->m_backlog.resume())
            return;
        if (self->processFrames() && !self->m_backlog.paused())
            self->read();
    });
}

void WsHixieSession::send(std::shared_ptr<const std::string> text)
{
    asio::post(m_stream.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
        // Sends before the handshake or after closing began are dropped.
        if (self->m_open && !self->m_closing && text)
            self->enqueue(std::move(text));
    });
}

void WsHixieSession::close()
{
    asio::post(m_stream.get_executor(), [self = shared_from_this()] {
        if (self->m_closing)
            return;
        self->m_closing = true;
        // With no open connection there is no closing frame to send, so the socket closes at once.
        if (!self->m_open) {
            self->shutdown(); // still in the handshake
            return;
        }
        self->m_open = false;
        // The closing marker goes behind the messages already queued, so they are written first.
        self->enqueue(nullptr);
    });
}

void WsHixieSession::enqueue(std::shared_ptr<const std::string> frame)
{
    if (!m_queue.push(std::move(frame))) {
        drop("hixie peer does not read: outbound queue full");
        return;
    }
    // A size of 1 means no write is in flight; otherwise onWrite chains to this message.
    if (m_queue.size() == 1)
        write();
}

void WsHixieSession::drop(const char* why)
{
    report(why, std::to_string(id()).c_str());
    m_open = false;
    m_closing = true;
    // Closing the stream makes the pending operations end with an error, and their handlers call
    // shutdown.
    m_stream.close(); // the pending write and read end with an error
}

void WsHixieSession::write()
{
    auto self = shared_from_this();
    auto done = [self](beast::error_code ec, std::size_t) { self->onWrite(ec); };
    // Each write arms the stall timer; pop or clear disarms it.
    m_queue.watch([self] { self->drop("hixie peer does not read: no write progress"); });
    const auto& front = m_queue.front();
    if (!front) {
        asio::async_write(m_stream, asio::buffer(kCloseFrame, sizeof kCloseFrame), std::move(done));
        return;
    }
    // Three buffers: the message itself is never copied.
    std::array<asio::const_buffer, 3> frame{asio::buffer(&kFrameStart, 1), asio::buffer(*front),
                                            asio::buffer(&kFrameEnd, 1)};
    asio::async_write(m_stream, frame, std::move(done));
}

void WsHixieSession::onWrite(beast::error_code ec)
{
    // A null front means the closing frame has just been written; after it, or after any error,
    // the queue is cleared to give its bytes back to the budget, and the socket is shut down.
    const bool wasClose = !m_queue.front();
    if (ec || wasClose) {
        if (ec)
            fail(ec, "hixie write");
        m_queue.clear();
        m_open = false;
        shutdown();
        return;
    }
    m_queue.pop();
    if (!m_queue.empty())
        write();
}

void WsHixieSession::shutdown()
{
    // shutdown can run more than once, from both the read and the write handler, so errors of the
    // socket shutdown are ignored.
    m_backlog.release();
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

} // namespace tavimo::net
