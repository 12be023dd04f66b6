#pragma once

#include "platform/net/ConnectionId.h"

#include <atomic>
#include <cstddef>
#include <memory>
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

    // Queues one text message, shared with whoever else sends the same buffer; dropped when the
    // connection is not open.
    virtual void send(std::shared_ptr<const std::string> text) = 0;
    // The receiver has finished with a message of that many bytes from this connection: reading
    // resumes once few enough are left waiting.
    virtual void consumed(std::size_t bytes) { (void)bytes; }
    // Starts closing the connection.
    virtual void close() = 0;

protected:
    std::atomic<bool> m_open{false};

private:
    const ConnectionId m_id;
};

} // namespace tavimo::net
