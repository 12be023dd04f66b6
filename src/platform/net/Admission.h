#pragma once
// Who may use a listener: the Host rule against DNS rebinding, the form of the page's Origin and
// the owner's decision on it. Both listeners apply it to every WebSocket handshake and every HTTP
// request before any other work; without a policy everything is admitted.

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

// True for an origin as browsers serialise it: "null", or scheme "://" host [":" port] with an
// ASCII host name, IPv4 or bracketed IPv6 address, a port of 1 to 5 digits, and nothing else (no
// path, not even "/", no userinfo, query or second port). Letters of any case.
bool wellFormedOrigin(std::string_view origin);

// The page's origin: Origin, else the Sec-WebSocket-Origin of older handshakes. Empty optional
// without either.
std::optional<std::string> requestOrigin(const boost::beast::http::request<boost::beast::http::string_body>& request);

// False when the request breaks the Host rule, or, with a decision on origins in the policy,
// names its origin in a form no browser sends or more than once (checked at once, before
// anything else).
bool headersAllowed(const AdmissionPolicy& policy,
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
// A client that holds all the connections it may: "503 Service Unavailable", then closed.
std::string busyResponse();

} // namespace tavimo::net
