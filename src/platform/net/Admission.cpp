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
        if (finished.exchange(true))
            return;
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
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= host.size())
        return false;
    const auto name = host.substr(0, colon);
    const auto digits = host.substr(colon + 1);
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

bool hostAllowed(const AdmissionPolicy& policy, const http::request<http::string_body>& request,
                 std::uint16_t localPort)
{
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
    auto pending = std::make_shared<PendingDecision>(std::move(executor), std::move(then));
    auto origin = requestOrigin(request);
    if (!origin || !policy.admitOrigin) {
        pending->finish(true);
        return;
    }
    pending->timer.expires_after(policy.decisionLimit);
    pending->timer.async_wait([weak = std::weak_ptr<PendingDecision>(pending)](boost::system::error_code ec) {
        if (ec)
            return;
        if (auto p = weak.lock())
            p->finish(false);
    });
    try {
        policy.admitOrigin(std::move(*origin), [pending](bool allowed) { pending->finish(allowed); });
    } catch (const std::exception&) {
        pending->finish(false); // no decision: refused
    }
}

std::string forbiddenResponse()
{
    return "HTTP/1.1 403 Forbidden\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 9\r\n"
           "Connection: close\r\n"
           "\r\n"
           "Forbidden";
}

} // namespace tavimo::net
