/*
 * Reads the HTTP request that opens each accepted connection and decides what happens to it. A
 * request that fails the admission headers gets a forbidden answer. A non-upgrade request gets the
 * client script or a 404 and may keep the connection for further requests. An upgrade beyond its
 * client's quota gets a busy answer. An admitted upgrade is handed, with the socket, pending
 * ticket and quota ticket, to a Hixie-76 or RFC 6455 session. The pending ticket is released on
 * every path that does not hand over, and on handover the id's registry entry passes to the new
 * session.
 */
#include "platform/net/WsUpgradeSession.h"

#include "platform/net/Admission.h"
#include "platform/net/HttpReadError.h"
#include "platform/net/NetLog.h"
#include "platform/net/WsHixieSession.h"
#include "platform/net/WsRfcSession.h"
#include "platform/net/WsServerState.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace tavimo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
// A handshake or a plain GET carries no body worth having.
constexpr std::uint64_t kRequestBodyLimit = 64 * 1024;
// Compared against the request target with any query string cut off.
constexpr char kScriptPath[] = "/sgcWebSockets.js";
}

WsUpgradeSession::WsUpgradeSession(ConnectionId id, asio::ip::tcp::socket socket, std::shared_ptr<WsServerState> state)
    : WsConnection(id)
    , m_stream(std::move(socket))
    , m_state(std::move(state))
{
}

WsUpgradeSession::~WsUpgradeSession()
{
    // Passing this means that after a handover the new session's entry under the same id is left
    // alone.
    m_state->registry.remove(id(), this);
}

void WsUpgradeSession::run()
{
    m_state->registry.put(shared_from_this());
    // The first read starts on the stream's executor.
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->readRequest(); });
}

void WsUpgradeSession::close()
{
    asio::post(m_stream.get_executor(), [self = shared_from_this()] {
        // After a handover the stream has been moved out; a close for this id then reaches the new
        // session through the registry.
        if (!self->m_handedOver)
            self->shutdown();
    });
}

void WsUpgradeSession::readRequest()
{
    // A fresh parser for each request, because a keep-alive connection comes back here after each
    // plain answer.
    m_parser.emplace();
    m_parser->header_limit(m_state->limits.maxHeaderBytes);
    m_parser->body_limit(kRequestBodyLimit);
    // A ticket is taken when none is held: on the first request, and again after a plain answer
    // released the previous one.
    if (!m_pending.held()) {
        // Evicting closes whichever session holds this id by then (the upgrade hands over).
        m_pending = PendingTicket(m_state->pending, [state = m_state.get(), id = id()] {
            if (auto connection = state->registry.find(id))
                connection->close();
        });
    }
    // One deadline covers reading the whole header and body.
    m_stream.expires_after(m_state->limits.handshakeTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
}

void WsUpgradeSession::onRequest(beast::error_code ec)
{
    if (ec) {
        fail(ec, "ws handshake read");
        // An error with an answer text gets that answer before closing; an empty text means the
        // connection is just closed.
        if (auto answer = answerToReadError(ec); !answer.empty()) {
            answerReadError(std::move(answer));
            return;
        }
        shutdown();
        return;
    }
    auto request = m_parser->release();
    // Before any other work: a rebound host name gets nothing, not even the client file.
    beast::error_code portError;
    const auto localPort = m_stream.socket().local_endpoint(portError).port();
    // A local port that cannot be read is refused like a disallowed host.
    if (portError || !headersAllowed(m_state->admission, request, localPort)) {
        m_pending.release();
        refuse(forbiddenResponse());
        return;
    }
    if (!beast::websocket::is_upgrade(request)) {
        m_pending.release();
        answerPlain(request); // the client file is for pages of any origin
        return;
    }
    // One client (a page's origin, a local program's address) holds only so many connections.
    beast::error_code peerError;
    const auto peer = m_stream.socket().remote_endpoint(peerError);
    // When the peer address cannot be read, no ticket is taken, and the check below answers busy.
    if (!peerError)
        m_quota = m_state->quota.take(ConnectionQuota::keyOf(request, peer));
    if (!m_quota.held()) {
        m_pending.release();
        refuse(busyResponse());
        return;
    }
    // A question to the user has its own time limit; meanwhile the connection keeps its pending
    // slot, so pages waiting for an answer stay bounded like every other handshake.
    m_stream.expires_never();
    // Kept on the heap so the admission callback can still move the request out when it runs
    // later.
    auto held = std::make_shared<http::request<http::string_body>>(std::move(request));
    admitRequest(m_state->admission, *held, m_stream.get_executor(),
        [self = shared_from_this(), held](bool allowed) {
            if (!self->m_stream.socket().is_open())
                return; // closed while waiting
            if (allowed) {
                self->handOver(std::move(*held));
            } else {
                // Both tickets are given back before the refusal goes out.
                self->m_pending.release();
                self->m_quota.release();
                self->refuse(forbiddenResponse());
            }
        });
}

void WsUpgradeSession::handOver(http::request<http::string_body> request)
{
    // From here on, close() leaves this object alone.
    m_handedOver = true;
    m_stream.expires_never();
    // Hixie-76 only when Sec-WebSocket-Key is absent and both Key1 and Key2 are present; a request
    // carrying Key and Key1 takes the RFC 6455 path.
    const bool hixie = request.find(http::field::sec_websocket_key) == request.end()
        && request.find("Sec-WebSocket-Key1") != request.end()
        && request.find("Sec-WebSocket-Key2") != request.end();
    if (hixie) {
        // The buffer goes along because the eight bytes after the header may already have been
        // read into it.
        std::make_shared<WsHixieSession>(id(), std::move(m_stream), std::move(m_buffer), m_state)
            ->run(std::move(request), std::move(m_pending), std::move(m_quota));
    } else {
        // Beast answers a malformed RFC 6455 request itself (400 / 426).
        std::make_shared<WsRfcSession>(id(), std::move(m_stream), m_state)
            ->run(std::move(request), std::move(m_pending), std::move(m_quota));
    }
}

void WsUpgradeSession::refuse(std::string text)
{
    // The shared pointer captured by the handler keeps the text alive until the write ends.
    auto answer = std::make_shared<const std::string>(std::move(text));
    m_stream.expires_after(m_state->limits.handshakeTimeout);
    asio::async_write(m_stream, asio::buffer(*answer),
        [self = shared_from_this(), answer](beast::error_code ec, std::size_t) {
            if (ec)
                fail(ec, "ws refusal");
            self->shutdown();
        });
}

void WsUpgradeSession::answerPlain(const http::request<http::string_body>& request)
{
    const auto target = std::string_view(request.target().data(), request.target().size());
    // Example: a target of the script path followed by "?v=2" matches, since the query is cut off.
    const auto path = target.substr(0, target.find('?'));
    const bool script = (request.method() == http::verb::get || request.method() == http::verb::head)
        && path == kScriptPath;

    m_response = std::make_shared<http::response<http::string_body>>(
        script ? http::status::ok : http::status::not_found, request.version());
    if (script) {
        m_response->set(http::field::content_type, "text/javascript; charset=utf-8");
        // A static client script: pages of any origin may import it as a module.
        m_response->set(http::field::access_control_allow_origin, "*");
        // Copies the current script.
        m_response->body() = *m_state->javaScriptClient();
    } else {
        m_response->set(http::field::content_type, "text/plain; charset=utf-8");
        m_response->body() = "Not Found";
    }
    const bool keepAlive = request.keep_alive();
    m_response->keep_alive(keepAlive);
    // Content-Length is set from the full body before a HEAD answer empties it.
    m_response->prepare_payload();
    if (request.method() == http::verb::head)
        m_response->body().clear(); // Content-Length stays that of the file
    m_stream.expires_after(m_state->limits.handshakeTimeout);
    http::async_write(m_stream, *m_response,
        [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) { self->onAnswered(ec, keepAlive); });
}

void WsUpgradeSession::onAnswered(beast::error_code ec, bool keepAlive)
{
    m_response.reset();
    if (ec) {
        fail(ec, "ws plain write");
        shutdown();
        return;
    }
    // The same buffer is kept, so bytes of a next request that were already read are parsed there.
    if (keepAlive)
        readRequest();
    else
        shutdown();
}

void WsUpgradeSession::answerReadError(std::string answer)
{
    m_pending.release();
    // Held in a member so the bytes outlive the asynchronous write.
    m_errorAnswer = std::move(answer);
    m_stream.expires_after(m_state->limits.handshakeTimeout);
    asio::async_write(m_stream, asio::buffer(m_errorAnswer), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            fail(ec, "ws error answer");
            self->shutdown();
            return;
        }
        closeAfterAnswer(self->m_stream, self);
    });
}

void WsUpgradeSession::shutdown()
{
    beast::error_code ignored;
    // The send side is shut before closing, so the peer gets the end of the stream after the
    // answer; errors are ignored because the socket may already be gone.
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    m_stream.close();
}

} // namespace tavimo::net
