/*
 * HttpServer ties an acceptor set to per-server shared state. Each accepted socket becomes a
 * session unless the connection limit has been reached. Requests reach handle() through that state
 * on a worker pool.
 */
#include "platform/net/HttpServer.h"

#include "platform/net/AcceptorSet.h"
#include "platform/net/HttpServerState.h"
#include "platform/net/HttpSession.h"
#include "platform/net/NetworkThread.h"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>

namespace tavimo::net {

namespace asio = boost::asio;

HttpServer::HttpServer(NetworkThread& net)
    : HttpServer(net, Limits{})
{
}

HttpServer::HttpServer(NetworkThread& net, Limits limits)
    : HttpServer(net, limits, std::make_shared<HttpServerState>(limits, net.outboundBudget()))
{
}

// The Listener base is built before m_state, so the lambda copies state before the member takes it
// over.
HttpServer::HttpServer(NetworkThread& net, Limits limits, std::shared_ptr<HttpServerState> state)
    : Listener(std::make_shared<AcceptorSet>(
          net,
          [state](asio::ip::tcp::socket socket) {
              // At the limit the socket is closed at once, with no answer sent.
              if (state->size() >= state->limits.maxConnections) {
                  boost::system::error_code ignored;
                  socket.close(ignored);
                  return;
              }
              std::make_shared<HttpSession>(std::move(socket), state)->run();
          },
          limits.watchdogInterval))
    , m_pool(std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, limits.workerThreads)))
    , m_state(std::move(state))
{
    m_state->attach([this](const HttpRequest& request) { return handle(request); }, m_pool.get());
}

HttpServer::~HttpServer()
{
    // Order: stop taking connections and close the sessions, then detach the handler whose lambda
    // captures this, then wait for any running handlers.
    stop();
    m_state->detach();
    m_pool->join(); // a handler still running finishes before its server goes
}

void HttpServer::stop()
{
    stopAccepting();
    for (auto& session : m_state->all())
        session->close();
}

void HttpServer::setAdmission(AdmissionPolicy policy)
{
    m_state->admission = std::move(policy);
}

HttpResponse HttpServer::handle(const HttpRequest& request)
{
    // With no handler set, every request gets a default-constructed HttpResponse.
    if (!handler)
        return HttpResponse{};
    return handler(request);
}

} // namespace tavimo::net
