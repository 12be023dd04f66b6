#pragma once

#include "platform/net/ConnectionId.h"

#include <atomic>
#include <string>

namespace tavimo::net {

// One client of the WebSocket server as the registry sees it: while its handshake is read it is
// a pending connection; once upgraded (RFC 6455 or Hixie-76) it is open and accepts sends.
// send() and close() may be called from any thread; they post to the connection's strand.
class WsConnection {
public:
    explicit WsConnection(ConnectionId id) : m_id(id) {}
    virtual ~WsConnection() = default;
    WsConnection(const WsConnection&) = delete;
    WsConnection& operator=(const WsConnection&) = delete;

    ConnectionId id() const { return m_id; }
    bool isOpen() const { return m_open.load(); }

    // Queues one text message; dropped when the connection is not open.
    virtual void send(std::string text) = 0;
    // Starts closing the connection.
    virtual void close() = 0;

protected:
    std::atomic<bool> m_open{false};

private:
    const ConnectionId m_id;
};

} // namespace tavimo::net
