#pragma once

#include "platform/net/ConnectionQuota.h"
#include "platform/net/InboundBacklog.h"
#include "platform/net/OutboundQueue.h"
#include "platform/net/PendingHandshakes.h"
#include "platform/net/WsConnection.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tavimo::net {

struct WsServerState;

// A connection that opened with the older Hixie-76 handshake (Sec-WebSocket-Key1/Key2 and
// eight bytes after the header). Text frames are 0x00 payload 0xFF; a frame whose type has the
// high bit set carries a length and is skipped, except 0xFF 0x00, the closing frame.
class WsHixieSession : public WsConnection, public std::enable_shared_from_this<WsHixieSession> {
public:
    WsHixieSession(ConnectionId id, boost::beast::tcp_stream stream, boost::beast::flat_buffer buffer,
                   std::shared_ptr<WsServerState> state);
    ~WsHixieSession() override;

    // pending is the connection's place among the handshakes, given back once open; quota its
    // place among its client's connections, kept while it lives.
    void run(boost::beast::http::request<boost::beast::http::string_body> request, PendingTicket pending,
             ConnectionQuota::Ticket quota);
    void send(std::shared_ptr<const std::string> text) override;
    void consumed(std::size_t bytes) override;
    void close() override;

private:
    void readKey3();
    void answerHandshake();
    void read();
    // Takes every complete frame out of the buffer (stopping early while too many delivered
    // messages wait to be consumed); false when the connection must end.
    bool processFrames();
    // A null message is the closing frame; after it the socket is shut down.
    void enqueue(std::shared_ptr<const std::string> frame);
    void drop(const char* why);
    void write();
    void onWrite(boost::beast::error_code ec);
    void shutdown();

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    boost::beast::http::request<boost::beast::http::string_body> m_request;
    std::string m_handshake;
    std::shared_ptr<WsServerState> m_state;
    OutboundQueue m_queue;
    PendingTicket m_pending;
    ConnectionQuota::Ticket m_quota;
    InboundBacklog m_backlog;
    std::size_t m_scanned = 0; // bytes of the current text frame already searched for 0xFF
    bool m_closing = false;
};

} // namespace tavimo::net
