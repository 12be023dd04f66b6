#pragma once
// Who may use a listener: the Host rule against DNS rebinding and the owner's decision on the
// page's Origin. Both listeners apply it to every WebSocket handshake and every HTTP request
// before any other work; without a policy everything is admitted.

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavimo::net {

struct AdmissionPolicy {
    // Refuse a request whose Host names anything but the loopback with the port it came in on
    // (127.0.0.1:P, localhost:P, [::1]:P). A request without Host is a local program.
    bool loopbackHostOnly = false;
    // Asked for each request that names its page's Origin. Runs on the network thread and must
    // not block: call `done` once, from any thread, at once or later (a question to the user).
    std::function<void(std::string origin, std::function<void(bool allowed)> done)> admitOrigin;
    // A decision that takes longer counts as a refusal.
    std::chrono::milliseconds decisionLimit{std::chrono::seconds(75)};
};

// True when `host` (a Host header's value) names the loopback on `port`; case-insensitive.
bool isLoopbackHost(std::string_view host, std::uint16_t port);

// The page's origin: Origin, else the Sec-WebSocket-Origin of older handshakes. Empty optional
// without either.
std::optional<std::string> requestOrigin(const boost::beast::http::request<boost::beast::http::string_body>& request);

// False when the request breaks the Host rule (checked at once, before anything else).
bool hostAllowed(const AdmissionPolicy& policy,
                 const boost::beast::http::request<boost::beast::http::string_body>& request,
                 std::uint16_t localPort);

// Decides on the request's Origin and calls `then(allowed)` on `executor` (the connection's
// strand), exactly once, never inline. A pending decision keeps its own timer of
// policy.decisionLimit, apart from any read deadline of the connection.
void admitRequest(const AdmissionPolicy& policy,
                  const boost::beast::http::request<boost::beast::http::string_body>& request,
                  boost::asio::any_io_executor executor, std::function<void(bool allowed)> then);

// The refusal: "403 Forbidden", no CORS header, the connection closed afterwards.
std::string forbiddenResponse();

} // namespace tavimo::net
