#include "platform/net/HttpSession.h"

#include "platform/net/Admission.h"
#include "platform/net/HttpServerState.h"
#include "platform/net/NetLog.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <array>

namespace tavimo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
bool safeLine(const std::string& text)
{
    return text.find_first_of("\r\n") == std::string::npos;
}
}

HttpSession::HttpSession(asio::ip::tcp::socket socket, std::shared_ptr<HttpServerState> state)
    : m_stream(std::move(socket))
    , m_state(std::move(state))
{
}

HttpSession::~HttpSession()
{
    m_state->remove(m_id);
}

void HttpSession::run()
{
    m_id = m_state->add(shared_from_this());
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read(); });
}

void HttpSession::close()
{
    asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->shutdown(); });
}

void HttpSession::read()
{
    m_parser.emplace();
    m_parser->header_limit(m_state->limits.maxHeaderBytes);
    m_parser->body_limit(m_state->limits.maxBodyBytes);
    m_stream.expires_after(m_state->limits.idleTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void HttpSession::onRead(beast::error_code ec)
{
    if (ec) {
        fail(ec, "http read");
        shutdown();
        return;
    }
    const auto& message = m_parser->get();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = request.target.substr(0, request.target.find('?'));
    m_keepAlive = message.keep_alive();
    m_headOnly = message.method() == http::verb::head;
    m_version = message.version();

    // Before any other work: the Host rule, then the page's origin.
    beast::error_code portError;
    const auto localPort = m_stream.socket().local_endpoint(portError).port();
    if (portError || !hostAllowed(m_state->admission, message, localPort)) {
        m_parser.reset();
        refuse();
        return;
    }
    // No timeout while a question to the user is open (it has its own) or the handler runs
    // (a whole document is built).
    m_stream.expires_never();
    auto held = std::make_shared<HttpRequest>(std::move(request));
    admitRequest(m_state->admission, message, m_stream.get_executor(), [self = shared_from_this(), held](bool allowed) {
        if (!self->m_stream.socket().is_open())
            return; // closed while waiting
        if (allowed)
            self->dispatch(std::move(*held));
        else
            self->refuse();
    });
    m_parser.reset();
}

void HttpSession::dispatch(HttpRequest request)
{
    auto self = shared_from_this();
    const bool queued = m_state->dispatch(std::move(request), [self](HttpResponse response) {
        asio::post(self->m_stream.get_executor(), [self, response = std::move(response)]() mutable {
            self->write(std::move(response));
        });
    });
    if (!queued)
        shutdown(); // the server is going away
}

void HttpSession::refuse()
{
    m_keepAlive = false;
    HttpResponse response;
    response.status = 403;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "Forbidden";
    write(std::move(response));
}

std::string HttpSession::headBlock(const HttpResponse& response, bool keepAlive, unsigned version)
{
    const auto reason = http::obsolete_reason(http::int_to_status(unsigned(response.status)));
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " "
        + std::string(reason.empty() ? "Unknown" : reason) + "\r\n";
    if (!response.contentType.empty() && safeLine(response.contentType))
        head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!keepAlive)
        head += "Connection: close\r\n";
    else if (version < 11)
        head += "Connection: keep-alive\r\n";
    for (const auto& [name, value] : response.extraHeaders) {
        if (name.empty() || !safeLine(name) || !safeLine(value))
            continue; // would break the header block
        head += name + ":" + value + "\r\n";
    }
    head += "\r\n";
    return head;
}

void HttpSession::write(HttpResponse response)
{
    m_response = std::move(response);
    m_head = headBlock(m_response, m_keepAlive, m_version);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(m_head),
                                              asio::buffer(m_response.body.data(), m_headOnly ? 0 : m_response.body.size())};
    asio::async_write(m_stream, buffers,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
}

void HttpSession::onWrite(beast::error_code ec)
{
    m_response = HttpResponse{}; // a document can be large: let it go now
    m_head.clear();
    if (ec) {
        fail(ec, "http write");
        shutdown();
        return;
    }
    if (m_keepAlive)
        read();
    else
        shutdown();
}

void HttpSession::shutdown()
{
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    m_stream.close();
}

} // namespace tavimo::net
