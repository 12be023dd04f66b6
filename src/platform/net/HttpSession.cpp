/*
 * Drives one connection through repeated read, admit, dispatch and write cycles, all on the
 * stream's executor. onRead parses the request and applies the admission and per-client quota
 * checks. It then hands the request to the server state, whose worker posts the response back to
 * write. write builds the head by hand, and writeNext sends the body in slices, each with a fresh
 * stall deadline. finishResponse then gives back the budget hold, the file and the turn before the
 * next read or the shutdown.
 */
#include "platform/net/HttpSession.h"

#include "platform/net/Admission.h"
#include "platform/net/HttpReadError.h"
#include "platform/net/HttpServerState.h"
#include "platform/net/NetLog.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

namespace tavimo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
// Upper bound on one body write, and so on the file data one connection has in memory at once.
constexpr std::size_t kSliceBytes = 1024 * 1024;

// Rejects text containing CR or LF, which would end the header line early and start a new one.
bool safeLine(const std::string& text)
{
    return text.find_first_of("\r\n") == std::string::npos;
}

HttpResponse failedResponse(const std::string& message)
{
    HttpResponse response;
    response.status = 500;
    response.contentType = "text/plain; charset=utf-8";
    response.body = message;
    return response;
}
}

HttpSession::HttpSession(asio::ip::tcp::socket socket, std::shared_ptr<HttpServerState> state)
    : m_stream(std::move(socket))
    , m_state(std::move(state))
{
}

HttpSession::~HttpSession()
{
    // A session destroyed mid-response still returns its turn and budget hold and deletes its
    // file.
    if (m_responseUnderWay)
        finishResponse();
    m_state->remove(m_id);
}

void HttpSession::run()
{
    m_id = m_state->add(shared_from_this());
    // The budget's callback captures a weak pointer, so the account never keeps the session alive;
    // when it fires, close posts the shutdown to the strand.
    m_account.emplace(m_state->budget, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->close();
    });
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read(); });
}

void HttpSession::close()
{
    asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->shutdown(); });
}

void HttpSession::read()
{
    // A fresh parser for each request, since one parser reads one message; its limits make it fail
    // with the errors answered below.
    m_parser.emplace();
    m_parser->header_limit(m_state->limits.maxHeaderBytes);
    m_parser->body_limit(m_state->limits.maxBodyBytes);
    m_pending = PendingTicket(m_state->pending, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->close();
    });
    m_stream.expires_after(m_state->limits.idleTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void HttpSession::onRead(beast::error_code ec)
{
    // The request has arrived or failed, so the connection no longer counts as pending.
    m_pending.release();
    if (ec) {
        fail(ec, "http read");
        // A non-empty answer is written raw and then the connection closes; otherwise the
        // connection is simply shut down.
        if (auto answer = answerToReadError(ec); !answer.empty()) {
            m_head = std::move(answer);
            m_stream.expires_after(m_state->limits.stallTimeout);
            asio::async_write(m_stream, asio::buffer(m_head), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    fail(ec, "http error answer");
                    self->shutdown();
                    return;
                }
                closeAfterAnswer(self->m_stream, self);
            });
            return;
        }
        shutdown();
        return;
    }
    const auto& message = m_parser->get();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    // Without a query, find returns npos and substr keeps the whole target: "/a?b=1" gives "/a",
    // and "/a" stays "/a".
    request.path = request.target.substr(0, request.target.find('?'));
    m_keepAlive = message.keep_alive();
    m_headOnly = message.method() == http::verb::head;
    m_version = message.version();

    // Before any other work: the Host rule, then the page's origin.
    beast::error_code portError;
    const auto localPort = m_stream.socket().local_endpoint(portError).port();
    if (portError || !headersAllowed(m_state->admission, message, localPort)) {
        m_parser.reset();
        refuse(403, "Forbidden");
        return;
    }
    // One client (a page's origin, a local program's address) holds only so many connections;
    // a later request that names another client moves the connection to that one's count.
    beast::error_code peerError;
    const auto peer = m_stream.socket().remote_endpoint(peerError);
    // Without a peer address the key is empty, no ticket is taken, and the request gets 503.
    const auto key = peerError ? std::string() : ConnectionQuota::keyOf(message, peer);
    // A ticket already held for the same key is kept, so a keep-alive connection counts once. If
    // the first request names A and the second names B, A's count is released and B's taken.
    if (!m_quota.held() || m_quota.key() != key) {
        m_quota.release();
        if (!key.empty())
            m_quota = m_state->quota.take(key);
        if (!m_quota.held()) {
            m_parser.reset();
            refuse(503, "Service Unavailable");
            return;
        }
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
            self->refuse(403, "Forbidden");
    });
    m_parser.reset();
}

void HttpSession::dispatch(HttpRequest request)
{
    auto self = shared_from_this();
    // done runs on the worker thread; posting to the stream's executor keeps write on the
    // connection's strand.
    const bool queued = m_state->dispatch(std::move(request), [self](HttpResponse response) {
        asio::post(self->m_stream.get_executor(), [self, response = std::move(response)]() mutable {
            self->write(std::move(response));
        });
    });
    if (!queued)
        shutdown(); // the server is going away
}

void HttpSession::refuse(int status, std::string text)
{
    // With keep-alive off, onWrite shuts the connection down once the refusal is written.
    m_keepAlive = false;
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::move(text);
    write(std::move(response));
}

std::string HttpSession::headBlock(const HttpResponse& response, bool keepAlive, unsigned version)
{
    return headBlock(response, response.body.size(), keepAlive, version);
}

std::string HttpSession::headBlock(const HttpResponse& response, std::uint64_t bodySize, bool keepAlive,
                                   unsigned version)
{
    const auto reason = http::obsolete_reason(http::int_to_status(unsigned(response.status)));
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " "
        + std::string(reason.empty() ? "Unknown" : reason) + "\r\n";
    if (!response.contentType.empty() && safeLine(response.contentType))
        head += "Content-Type: " + response.contentType + "\r\n";
    // Taken from bodySize, not the body, so HEAD answers and file bodies report the length they
    // would send.
    head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    // HTTP/1.1 keeps connections alive by default, so only an HTTP/1.0 peer (version 10) is told
    // keep-alive explicitly; closing is always announced.
    if (!keepAlive)
        head += "Connection: close\r\n";
    else if (version < 11)
        head += "Connection: keep-alive\r\n";
    for (const auto& [name, value] : response.extraHeaders) {
        if (name.empty() || !safeLine(name) || !safeLine(value))
            continue; // would break the header block
        // {"X-A", " b"} becomes the line "X-A: b", the space coming from the value.
        head += name + ":" + value + "\r\n";
    }
    head += "\r\n";
    return head;
}

void HttpSession::write(HttpResponse response)
{
    // Set before anything can fail, so finishResponse, on every path, gives back the turn and
    // deletes the file.
    m_responseUnderWay = true;
    m_holdsTurn = true;
    m_response = std::move(response);
    m_bodySent = 0;
    m_bodySize = m_response.body.size();
    if (!m_response.bodyFile.empty()) {
        beast::error_code ec;
        m_file.emplace();
        m_file->open(m_response.bodyFile.c_str(), beast::file_mode::scan, ec);
        const auto size = ec ? 0 : m_file->size(ec);
        if (ec) {
            m_file.reset();
            // Deleted here because the 500 that replaces the response carries no bodyFile for
            // finishResponse to remove.
            std::remove(m_response.bodyFile.c_str());
            m_response = failedResponse("document file: " + ec.message());
            m_bodySize = m_response.body.size();
        } else {
            m_bodySize = size;
            // The body waits on disk, not in memory: a slow peer need not hold a turn.
            releaseTurn();
        }
    }
    m_head = headBlock(m_response, m_bodySize, m_keepAlive, m_version);
    // A memory body counts in the budget for the whole response; a file body counts slice by slice
    // in writeNext.
    if (!m_file && !m_response.body.empty() && !m_headOnly) {
        m_held = m_response.body.data();
        m_account->hold(m_held, m_response.body.size());
    }
    writeNext();
}

void HttpSession::writeNext()
{
    // A 2.5 MiB body goes out as 1 MiB, 1 MiB and 0.5 MiB, with last true after the third; an
    // empty or HEAD body sends the head alone in one write.
    const std::uint64_t toSend = m_headOnly ? 0 : m_bodySize;
    const std::size_t slice = std::size_t(std::min<std::uint64_t>(kSliceBytes, toSend - m_bodySent));
    asio::const_buffer body;
    beast::error_code ec;
    if (slice > 0 && m_file) {
        m_slice.resize(slice);
        std::size_t got = 0;
        // A read may return fewer bytes than asked, so this loops until the slice is full or an
        // error is set.
        while (got < slice && !ec) {
            const auto n = m_file->read(m_slice.data() + got, slice - got, ec);
            if (n == 0 && !ec)
                ec = asio::error::eof; // the file shrank under us
            got += n;
        }
        if (ec) {
            fail(ec, "http document file");
            finishResponse();
            shutdown(); // the length is promised already: the peer sees a short body
            return;
        }
        body = asio::buffer(m_slice.data(), slice);
        m_held = m_slice.data();
        m_account->hold(m_held, slice);
    } else if (slice > 0) {
        body = asio::buffer(m_response.body.data() + m_bodySent, slice);
    }
    m_bodySent += slice;
    const bool last = m_bodySent >= toSend;
    // m_head is non-empty only for the first write; onWrite clears it, so later writes send an
    // empty head buffer.
    std::array<asio::const_buffer, 2> buffers{asio::buffer(m_head), body};
    // Each slice has its own deadline: progress is all that is asked of the peer.
    m_stream.expires_after(m_state->limits.stallTimeout);
    asio::async_write(m_stream, buffers,
        [self = shared_from_this(), last](beast::error_code ec, std::size_t) { self->onWrite(ec, last); });
}

void HttpSession::onWrite(beast::error_code ec, bool last)
{
    m_head.clear(); // sent with the first slice
    if (m_file)
        letGo(); // the slice is out
    if (!ec)
        m_account->progressed();
    if (ec) {
        fail(ec, "http write");
        finishResponse();
        shutdown();
        return;
    }
    if (!last) {
        writeNext();
        return;
    }
    // After the last slice, a kept-alive connection reads again with a new parser and deadline.
    finishResponse();
    if (m_keepAlive)
        read();
    else
        shutdown();
}

void HttpSession::finishResponse()
{
    // Guarded so the calls from onWrite, writeNext's failure path and the destructor take effect
    // once per response.
    if (!m_responseUnderWay)
        return;
    m_responseUnderWay = false;
    letGo();
    m_file.reset();
    if (!m_response.bodyFile.empty() && std::remove(m_response.bodyFile.c_str()) != 0)
        report("http document file not removed", m_response.bodyFile.c_str());
    m_response = HttpResponse{}; // a document can be large: let it go now
    m_slice.clear();
    m_slice.shrink_to_fit();
    // releaseTurn does nothing when the turn was already given back as the body file opened.
    releaseTurn();
}

void HttpSession::letGo()
{
    if (m_held)
        m_account->release(m_held);
    m_held = nullptr;
}

void HttpSession::releaseTurn()
{
    if (!m_holdsTurn)
        return;
    m_holdsTurn = false;
    m_state->responseFinished();
}

void HttpSession::shutdown()
{
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    m_stream.close();
}

} // namespace tavimo::net
