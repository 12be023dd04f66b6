#include "platform/net/WsRfcSession.h"

#include "platform/net/NetLog.h"
#include "platform/net/WsServerState.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <algorithm>

namespace tavimo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WsRfcSession::WsRfcSession(ConnectionId id, beast::tcp_stream stream, std::shared_ptr<WsServerState> state)
    : WsConnection(id)
    , m_ws(std::move(stream))
    , m_pingTimer(m_ws.get_executor())
    , m_state(std::move(state))
    , m_queue(m_ws.get_executor(), m_state->limits.maxQueuedBytes, m_state->limits.stallTimeout)
    , m_backlog(m_state->limits.maxWaitingMessages, m_state->limits.maxWaitingBytes)
{
}

WsRfcSession::~WsRfcSession()
{
    m_state->registry.remove(id(), this);
}

void WsRfcSession::run(beast::http::request<beast::http::string_body> request, PendingTicket pending,
                       ConnectionQuota::Ticket quota)
{
    m_state->registry.put(shared_from_this());
    m_pending = std::move(pending);
    m_quota = std::move(quota);
    m_queue.joinBudget(m_state->budget, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            asio::post(self->m_ws.get_executor(), [self] { self->drop("ws peer reads too slowly: outbound budget spent"); });
    });
    m_request = std::move(request);

    // Beast's own idle timer closes a connection whose peer stays silent after a ping, so
    // it stays off: pings come from our timer and are never waited for.
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = m_state->limits.handshakeTimeout; // opening and closing handshake
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    m_ws.set_option(timeout);
    m_ws.read_message_max(m_state->limits.maxMessageBytes);
    // One frame per message: a message of hundreds of MB goes out in one write from the
    // caller's string, without 4 KiB fragments.
    m_ws.auto_fragment(false);
    // The stream lives inside this session, so the callback never outlives it.
    m_ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close)
            onCloseFrame();
    });
    // permessage-deflate is off unless enabled, and it stays off.
    beast::get_lowest_layer(m_ws).expires_never();

    m_ws.async_accept(m_request, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
}

void WsRfcSession::onAccept(beast::error_code ec)
{
    m_request = {};
    if (ec) {
        fail(ec, "ws accept");
        ended();
        return;
    }
    m_pending.release();
    m_open = true;
    armPing();
    read();
}

void WsRfcSession::read()
{
    m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void WsRfcSession::onRead(beast::error_code ec)
{
    if (ec) {
        // A message over the limit has already been answered with close 1009 by Beast.
        fail(ec, "ws read");
        ended();
        return;
    }
    if (m_ws.got_text()) {
        const std::size_t bytes = m_buffer.size();
        if (m_state->deliver(id(), beast::buffers_to_string(m_buffer.data())))
            m_backlog.delivered(bytes);
    }
    m_buffer.consume(m_buffer.size());
    if (m_buffer.capacity() > 64 * 1024)
        m_buffer.shrink_to_fit(); // do not keep a large message's buffer for the connection's life
    if (m_backlog.full()) {
        m_backlog.pause(shared_from_this()); // consumed() reads on
        return;
    }
    read();
}

void WsRfcSession::consumed(std::size_t bytes)
{
    asio::post(m_ws.get_executor(), [self = shared_from_this(), bytes] {
        self->m_backlog.consumed(bytes);
        if (!self->m_ended && !self->m_closing && self->m_backlog.resume())
            self->read();
    });
}

void WsRfcSession::send(std::shared_ptr<const std::string> text)
{
    asio::post(m_ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
        self->enqueue(std::move(text));
    });
}

void WsRfcSession::enqueue(std::shared_ptr<const std::string> text)
{
    if (!m_open || m_closing)
        return;
    if (!m_queue.push(std::move(text))) {
        drop("ws peer does not read: outbound queue full");
        return;
    }
    if (m_queue.size() == 1)
        write();
}

void WsRfcSession::write()
{
    m_ws.text(true);
    m_queue.watch([self = shared_from_this()] { self->drop("ws peer does not read: no write progress"); });
    m_ws.async_write(asio::buffer(*m_queue.front()),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
}

void WsRfcSession::drop(const char* why)
{
    report(why, std::to_string(id()).c_str());
    m_open = false;
    m_closing = true;
    m_pingTimer.cancel();
    m_backlog.release();
    beast::get_lowest_layer(m_ws).close(); // the pending write and read end with an error
}

void WsRfcSession::onCloseFrame()
{
    // Beast echoes any code from 3000 up; codes above 4999 are not defined, so the closing
    // frame is a protocol error: answer 1002 and end the connection.
    const auto code = m_ws.reason().code;
    if (code < 5000)
        return;
    auto& socket = beast::get_lowest_layer(m_ws).socket();
    beast::error_code ec;
    if (m_queue.empty() && !m_pinging && !m_closing) {
        // No frame of ours is on its way, so the bytes of this one cannot interleave.
        static const unsigned char kProtocolError[] = {0x88, 0x02, 0x03, 0xEA};
        asio::write(socket, asio::buffer(kProtocolError), ec);
    }
    m_open = false;
    m_closing = true;
    m_backlog.release();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(m_ws).close();
}

void WsRfcSession::onWrite(beast::error_code ec)
{
    if (ec) {
        fail(ec, "ws write");
        m_queue.clear();
        ended();
        beast::get_lowest_layer(m_ws).close(); // ends the pending read too
        return;
    }
    m_queue.pop();
    if (!m_queue.empty())
        write();
}

void WsRfcSession::armPing()
{
    if (m_state->limits.pingInterval.count() <= 0)
        return;
    m_pingTimer.expires_after(m_state->limits.pingInterval);
    m_pingTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->m_ended)
            return;
        if (!self->m_pinging && !self->m_closing) {
            self->m_pinging = true;
            self->m_ws.async_ping({}, [self](beast::error_code ec) {
                self->m_pinging = false;
                if (ec)
                    fail(ec, "ws ping");
            });
        }
        self->armPing();
    });
}

void WsRfcSession::close()
{
    asio::post(m_ws.get_executor(), [self = shared_from_this()] {
        if (self->m_closing || self->m_ended)
            return;
        self->m_closing = true;
        self->m_open = false;
        self->m_pingTimer.cancel();
        if (!self->m_ws.is_open()) {
            // Still in the opening handshake: just drop the socket.
            beast::get_lowest_layer(self->m_ws).close();
            return;
        }
        self->m_backlog.release(); // the close handler holds the session now
        self->m_ws.async_close(websocket::close_code::going_away, [self](beast::error_code ec) {
            if (ec)
                fail(ec, "ws close");
        });
    });
}

void WsRfcSession::ended()
{
    m_open = false;
    m_ended = true;
    m_pingTimer.cancel();
    m_backlog.release();
    // The queue stays: a write may still be using its front message; it ends with an error.
}

} // namespace tavimo::net
