#pragma once

#include "platform/net/ConnectionQuota.h"
#include "platform/net/PendingHandshakes.h"
#include "platform/net/WsConnection.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>

namespace tavimo::net {

struct WsServerState;

// A freshly accepted connection of the WebSocket server. Reads one HTTP request and decides:
// an RFC 6455 upgrade goes to WsRfcSession, a Hixie-76 upgrade to WsHixieSession, a plain
// request gets the JavaScript client file or 404 (and the next request on a kept-alive
// connection is read the same way).
class WsUpgradeSession : public WsConnection, public std::enable_shared_from_this<WsUpgradeSession> {
public:
    WsUpgradeSession(ConnectionId id, boost::asio::ip::tcp::socket socket, std::shared_ptr<WsServerState> state);
    ~WsUpgradeSession() override;

    void run();
    void send(std::shared_ptr<const std::string>) override {}
    void close() override;

private:
    void readRequest();
    void onRequest(boost::beast::error_code ec);
    void handOver(boost::beast::http::request<boost::beast::http::string_body> request);
    // Answers with a whole response (a refusal) and closes.
    void refuse(std::string answer);
    void answerPlain(const boost::beast::http::request<boost::beast::http::string_body>& request);
    void onAnswered(boost::beast::error_code ec, bool keepAlive);
    void answerReadError(std::string answer);
    void shutdown();

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> m_response;
    std::shared_ptr<WsServerState> m_state;
    std::string m_errorAnswer;
    PendingTicket m_pending; // while a request is awaited
    ConnectionQuota::Ticket m_quota; // from the upgrade request on
    bool m_handedOver = false;
};

} // namespace tavimo::net
