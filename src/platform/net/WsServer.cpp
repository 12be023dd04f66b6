/*
 * Builds the listener on an AcceptorSet whose accept callback holds only the shared WsServerState.
 * Each accepted socket becomes a WsUpgradeSession unless the open-connection limit is reached. The
 * public calls find their sessions in the state's registry and hand work to them. Messages come
 * back from a session through the state's deliver callback into deliver() and onMessage. The
 * destructor detaches that callback before stopping.
 */
#include "platform/net/WsServer.h"

#include "platform/net/AcceptorSet.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/WsServerState.h"
#include "platform/net/WsUpgradeSession.h"

namespace tavimo::net {

namespace asio = boost::asio;

WsServer::WsServer(NetworkThread& net)
    : WsServer(net, Limits{})
{
}

WsServer::WsServer(NetworkThread& net, Limits limits)
    : WsServer(net, std::make_shared<WsServerState>(limits, net.outboundBudget()))
{
}

// The accept handler holds the state, not the server: a late accept never reaches a destroyed
// server.
WsServer::WsServer(NetworkThread& net, std::shared_ptr<WsServerState> state)
    : Listener(std::make_shared<AcceptorSet>(
          net,
          [state](asio::ip::tcp::socket socket) {
              // Only open connections count here: pending ones have their own limit, and one
              // that is closing is about to leave.
              if (state->registry.openIds().size() >= state->limits.maxConnections) {
                  boost::system::error_code ignored;
                  socket.close(ignored); // over the limit: refused right after accept
                  return;
              }
              // The atomic counter gives each connection its own increasing id; run() registers
              // the session, and from then on its pending handlers keep it alive.
              std::make_shared<WsUpgradeSession>(state->nextId++, std::move(socket), state)->run();
          },
          state->limits.watchdogInterval))
    , m_state(std::move(state))
{
    // The lambda holds this; the destructor clears it before the server object goes.
    m_state->setDeliver([this](ConnectionId id, std::string text) { deliver(id, std::move(text)); });
}

WsServer::~WsServer()
{
    // setDeliver takes the mutex that deliver() holds while calling the handler, so it returns
    // only once a running onMessage call has finished.
    m_state->setDeliver(nullptr); // waits for a delivery in progress
    stop();
}

void WsServer::stop()
{
    stopAccepting();
    // Works on a snapshot of strong references; each close() only posts to that session's
    // executor, so stop() returns before the connections have ended.
    for (auto& connection : m_state->registry.all())
        connection->close();
}

void WsServer::send(ConnectionId id, std::string text)
{
    send(id, std::make_shared<const std::string>(std::move(text)));
}

void WsServer::send(ConnectionId id, std::shared_ptr<const std::string> text)
{
    // A null buffer is ignored here and in broadcast().
    if (!text)
        return;
    if (auto connection = m_state->registry.find(id))
        connection->send(std::move(text));
}

void WsServer::broadcast(std::shared_ptr<const std::string> text)
{
    if (!text)
        return;
    for (auto& connection : m_state->registry.all()) {
        // Pending connections are skipped; each open one gets the same shared buffer.
        if (connection->isOpen())
            connection->send(text);
    }
}

void WsServer::messageConsumed(ConnectionId id, std::size_t bytes)
{
    if (auto connection = m_state->registry.find(id))
        connection->consumed(bytes);
}

std::size_t WsServer::connectionCount() const
{
    // Counts open connections only; connections still in their handshake are left out.
    return m_state->registry.openIds().size();
}

std::vector<ConnectionId> WsServer::connections() const
{
    return m_state->registry.openIds();
}

void WsServer::setAdmission(AdmissionPolicy policy)
{
    m_state->admission = std::move(policy);
}

void WsServer::setJavaScriptClient(std::string script)
{
    m_state->setJavaScriptClient(std::move(script));
}

void WsServer::deliver(ConnectionId id, std::string text)
{
    if (onMessage)
        onMessage(id, std::move(text));
}

} // namespace tavimo::net
