#pragma once

#include "platform/net/WsConnection.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <deque>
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

    void run(boost::beast::http::request<boost::beast::http::string_body> request);
    void send(std::string text) override;
    void close() override;

private:
    void readKey3();
    void answerHandshake();
    void read();
    // Takes every complete frame out of the buffer; false when the connection must end.
    bool processFrames();
    // An empty optional is the closing frame; after it the socket is shut down.
    void enqueue(std::optional<std::string> frame);
    void write();
    void onWrite(boost::beast::error_code ec);
    void shutdown();

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    boost::beast::http::request<boost::beast::http::string_body> m_request;
    std::string m_handshake;
    std::deque<std::optional<std::string>> m_queue;
    std::shared_ptr<WsServerState> m_state;
    std::size_t m_scanned = 0; // bytes of the current text frame already searched for 0xFF
    bool m_closing = false;
};

} // namespace tavimo::net
