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
    : m_pool(std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, limits.workerThreads)))
    , m_state(std::make_shared<HttpServerState>(limits))
{
    m_state->attach([this](const HttpRequest& request) { return handle(request); }, m_pool.get());
    auto state = m_state;
    m_acceptors = std::make_shared<AcceptorSet>(
        net,
        [state](asio::ip::tcp::socket socket) {
            if (state->size() >= state->limits.maxConnections) {
                boost::system::error_code ignored;
                socket.close(ignored);
                return;
            }
            std::make_shared<HttpSession>(std::move(socket), state)->run();
        },
        limits.watchdogInterval);
}

HttpServer::~HttpServer()
{
    stop();
    m_state->detach();
    m_pool->join(); // a handler still running finishes before its server goes
}

void HttpServer::stop()
{
    m_acceptors->stop();
    for (auto& session : m_state->all())
        session->close();
}

void HttpServer::clearBindings()
{
    m_acceptors->clearBindings();
}

void HttpServer::addBinding(std::string address, std::uint16_t port)
{
    m_acceptors->addBinding(std::move(address), port);
}

void HttpServer::start()
{
    m_acceptors->start();
}

bool HttpServer::active() const
{
    return m_acceptors->active();
}

std::vector<std::uint16_t> HttpServer::boundPorts() const
{
    return m_acceptors->boundPorts();
}

void HttpServer::setAdmission(AdmissionPolicy policy)
{
    m_state->admission = std::move(policy);
}

HttpResponse HttpServer::handle(const HttpRequest& request)
{
    if (!handler)
        return HttpResponse{};
    return handler(request);
}

} // namespace tavimo::net
