#pragma once

#include "platform/net/ConnectionQuota.h"
#include "platform/net/InboundBacklog.h"
#include "platform/net/OutboundQueue.h"
#include "platform/net/PendingHandshakes.h"
#include "platform/net/WsConnection.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <string>

namespace tavimo::net {

struct WsServerState;

// An RFC 6455 connection on a Beast websocket stream: accepts the upgrade request read by
// WsUpgradeSession, then reads whole messages, writes queued text messages one after the
// other and sends a ping every ping interval. A missing pong never closes the connection.
// Reading pauses while too many delivered messages are not yet consumed; a peer that does not
// read what is sent to it is dropped (see OutboundQueue).
class WsRfcSession : public WsConnection, public std::enable_shared_from_this<WsRfcSession> {
public:
    WsRfcSession(ConnectionId id, boost::beast::tcp_stream stream, std::shared_ptr<WsServerState> state);
    ~WsRfcSession() override;

    // pending is the connection's place among the handshakes, given back once open; quota its
    // place among its client's connections, kept while it lives.
    void run(boost::beast::http::request<boost::beast::http::string_body> request, PendingTicket pending,
             ConnectionQuota::Ticket quota);
    void send(std::shared_ptr<const std::string> text) override;
    void consumed(std::size_t bytes) override;
    void close() override;

private:
    void onAccept(boost::beast::error_code ec);
    void read();
    void onRead(boost::beast::error_code ec);
    void enqueue(std::shared_ptr<const std::string> text);
    void onCloseFrame();
    void drop(const char* why);
    void write();
    void onWrite(boost::beast::error_code ec);
    void armPing();
    void ended();

    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::flat_buffer m_buffer;
    boost::beast::http::request<boost::beast::http::string_body> m_request;
    boost::asio::steady_timer m_pingTimer;
    std::shared_ptr<WsServerState> m_state;
    OutboundQueue m_queue;
    PendingTicket m_pending;
    ConnectionQuota::Ticket m_quota;
    InboundBacklog m_backlog;
    bool m_pinging = false;
    bool m_closing = false;
    bool m_ended = false;
};

} // namespace tavimo::net
