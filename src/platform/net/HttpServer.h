#pragma once

#include "platform/net/Admission.h"
#include "platform/net/Listener.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio {
class thread_pool;
}

namespace tavimo::net {

class NetworkThread;
class AcceptorSet;
struct HttpServerState;

struct HttpRequest {
    std::string method; // as sent: "GET", "POST", "OPTIONS", ...
    std::string target; // path and query as sent
    std::string path;   // target without the query string
};

struct HttpResponse {
    int status = 200;
    std::string contentType; // no Content-Type line when empty
    // Written after the server's own lines, in this order, each exactly as
    // first + ":" + second (no space is added after the colon).
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    std::string body; // Content-Length is always written, 0 for an empty body
    // When set, the body is this file instead (Content-Length is its size), streamed from disk;
    // the server deletes the file once the response is written or has failed.
    std::string bodyFile;
};

// The document listener: any method, any path; each request is answered by `handler`, run on a
// worker thread (never on the network thread), and the answer is written back on the
// connection's strand. Keep-alive is supported; a handler that throws gives status 500 with
// the exception's message as the body. Without a handler every request gets an empty 200.
// A request that cannot be parsed gets 400 (431 for a header over the limit, 413 for a body
// over it) and the connection closes. No peer can hold the listener: requests have a deadline,
// peers still sending theirs have their own limit (the oldest makes room), a peer that stops
// taking its answer is dropped, and only a few responses are built or sent at once. One client
// (a page origin, or a local program's address) holds at most maxPerOrigin connections, the next
// request gets 503; what is in memory for a peer counts in the network thread's OutboundBudget.
//
// The bindings calls and the destructor come from one owner thread; the destructor waits for a
// handler that is still running.
class HttpServer : public Listener {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    struct Limits {
        std::uint32_t maxHeaderBytes = 8 * 1024;
        std::uint64_t maxBodyBytes = 8 * 1024 * 1024;
        // A request (header and body) must have arrived within this, counted from the connect
        // or the previous answer.
        std::chrono::milliseconds idleTimeout{std::chrono::seconds(5)};
        std::size_t maxConnections = 1000;
        // Of one page origin, or of one peer address without Origin (see WsServer::Limits).
        std::size_t maxPerOrigin = 64;
        std::size_t maxPending = 256; // waiting for their request; the oldest makes room
        std::size_t workerThreads = 2;
        // Responses being built, or written from memory, at once; later requests wait for a
        // turn. A response with a body file gives its turn back once the file is open.
        std::size_t maxResponses = 4;
        // A peer that takes no part of its answer for this long is dropped.
        std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
        std::chrono::milliseconds watchdogInterval{std::chrono::seconds(60)};
    };

    explicit HttpServer(NetworkThread& net);
    HttpServer(NetworkThread& net, Limits limits);
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void stop() override;

    // Who may ask (Host rule, page origins); before start(). Default: everyone.
    void setAdmission(AdmissionPolicy policy);

    // Assign before start(). Runs on a worker thread, possibly on two at once.
    Handler handler;

private:
    HttpServer(NetworkThread& net, Limits limits, std::shared_ptr<HttpServerState> state);
    HttpResponse handle(const HttpRequest& request);

    std::unique_ptr<boost::asio::thread_pool> m_pool;
    std::shared_ptr<HttpServerState> m_state;
};

} // namespace tavimo::net
