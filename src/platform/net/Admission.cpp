/*
 * Implements the admission checks: a case-folded Host match, a character-by-character parser for
 * browser origins, the synchronous header test and the asynchronous origin decision. admitRequest
 * wraps the caller's continuation in a shared PendingDecision that races the policy's answer
 * against a timer; an atomic flag lets only the first result through, and the continuation is
 * always posted to the given executor. The fixed 403 and 503 replies are built here as raw HTTP
 * text for callers to write.
 */
#include "platform/net/Admission.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>

namespace tavimo::net {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Longer than any scheme in use; a host name is at most 253 characters in DNS, and a browser
// only has an origin for a page it could load.
constexpr std::size_t kMaxSchemeLength = 32;
constexpr std::size_t kMaxHostLength = 255;

// ASCII case folding through unsigned char, since std::tolower on a negative char is undefined.
bool equalsFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// One decision under way: whichever comes first, the answer or the timer, wins.
struct PendingDecision : std::enable_shared_from_this<PendingDecision> {
    PendingDecision(asio::any_io_executor ex, std::function<void(bool)> fn)
        : executor(std::move(ex)), timer(executor), then(std::move(fn)) {}

    void finish(bool allowed)
    {
        // exchange returns the old value, so the loser of the race between answer, timer and
        // exception returns here.
        if (finished.exchange(true))
            return;
        // Posting keeps `then` off the caller's stack even when admitOrigin answers inline, and
        // runs it on the connection's executor.
        asio::post(executor, [self = shared_from_this(), allowed] {
            self->timer.cancel();
            auto fn = std::move(self->then);
            self->then = nullptr;
            fn(allowed);
        });
    }

    asio::any_io_executor executor;
    asio::steady_timer timer;
    std::function<void(bool)> then;
    std::atomic<bool> finished{false};
};

} // namespace

bool isLoopbackHost(std::string_view host, std::uint16_t port)
{
    // The last colon splits off the port, so "[::1]:8080" gives the name "[::1]"; a Host without a
    // port, or ending in a colon, is refused.
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= host.size())
        return false;
    const auto name = host.substr(0, colon);
    const auto digits = host.substr(colon + 1);
    // Compared as text: for port 8080, "localhost:8080" and "LOCALHOST:8080" pass, but
    // "localhost:08080" fails since to_string gives "8080".
    if (digits != std::to_string(port))
        return false; // the port as connected, written plainly
    return name == "127.0.0.1" || name == "[::1]" || equalsFolded(name, "localhost");
}

std::optional<std::string> requestOrigin(const http::request<http::string_body>& request)
{
    auto it = request.find(http::field::origin);
    if (it == request.end())
        it = request.find("Sec-WebSocket-Origin");
    if (it == request.end())
        return std::nullopt;
    return std::string(it->value());
}

bool wellFormedOrigin(std::string_view origin)
{
    if (origin == "null")
        return true;
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto sep = origin.find("://");
    // The scheme must start with a letter and be 1 to kMaxSchemeLength characters before "://".
    if (sep == std::string_view::npos || sep == 0 || sep > kMaxSchemeLength || !isAlpha(origin[0]))
        return false;
    for (char c : origin.substr(0, sep)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    std::string_view rest = origin.substr(sep + 3);
    std::string_view host = rest;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        // At least two characters between the brackets, as in "[::]".
        if (close == std::string_view::npos || close < 3)
            return false;
        for (char c : rest.substr(1, close - 1)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        host = rest.substr(0, close + 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? rest : rest.substr(1);
        // A colon with no digits after it, as in "[::1]:", is refused.
        if (!rest.empty() && port.empty())
            return false;
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty())
                return false;
        }
        // A DNS name or IPv4 address: labels of letters, digits, '-' and '_', no empty label.
        if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
            return false;
        for (char c : host) {
            if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '_' && c != '.')
                return false;
        }
    }
    if (host.size() > kMaxHostLength || port.size() > 5)
        return false;
    for (char c : port) {
        if (!isDigit(c))
            return false; // a path, a second port, userinfo after it, ...
    }
    return true;
}

bool headersAllowed(const AdmissionPolicy& policy, const http::request<http::string_body>& request,
                    std::uint16_t localPort)
{
    if (policy.admitOrigin) {
        // Browsers send one Origin (or, in early WebSocket drafts, one Sec-WebSocket-Origin) in
        // the serialised form; two of them, or any other form, is not a page asking.
        const auto named = request.count(http::field::origin) + request.count("Sec-WebSocket-Origin");
        // Counted across both names, so an Origin together with a Sec-WebSocket-Origin is refused
        // too.
        if (named > 1)
            return false;
        if (auto origin = requestOrigin(request); origin && !wellFormedOrigin(*origin))
            return false;
    }
    if (!policy.loopbackHostOnly)
        return true;
    if (request.count(http::field::host) == 0)
        return true; // a local program
    if (request.count(http::field::host) > 1)
        return false;
    const auto value = request[http::field::host];
    return isLoopbackHost(std::string_view(value.data(), value.size()), localPort);
}

void admitRequest(const AdmissionPolicy& policy, const http::request<http::string_body>& request,
                  asio::any_io_executor executor, std::function<void(bool)> then)
{
    // Made even when no question is asked, so `then` is still posted and never runs inline.
    auto pending = std::make_shared<PendingDecision>(std::move(executor), std::move(then));
    auto origin = requestOrigin(request);
    if (!origin || !policy.admitOrigin) {
        pending->finish(true);
        return;
    }
    pending->timer.expires_after(policy.decisionLimit);
    // The timer holds only a weak reference; the decision is kept alive by the `done` callback
    // handed to admitOrigin.
    pending->timer.async_wait([weak = std::weak_ptr<PendingDecision>(pending)](boost::system::error_code ec) {
        // Cancelled by finish() once an answer came first.
        if (ec)
            return;
        if (auto p = weak.lock())
            p->finish(false);
    });
    try {
        policy.admitOrigin(std::move(*origin), [pending](bool allowed) { pending->finish(allowed); });
    } catch (const std::exception&) {
        // If admitOrigin called `done` before throwing, the finished flag makes this a no-op.
        pending->finish(false); // no decision: refused
    }
}

std::string forbiddenResponse()
{
    // Content-Length 9 is the size of "Forbidden".
    return "HTTP/1.1 403 Forbidden\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 9\r\n"
           "Connection: close\r\n"
           "\r\n"
           "Forbidden";
}

std::string busyResponse()
{
    return "HTTP/1.1 503 Service Unavailable\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 19\r\n"
           "Connection: close\r\n"
           "\r\n"
           "Service Unavailable";
}

} // namespace tavimo::net
