#pragma once

#include "platform/net/WsConnection.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tavimo::net {

// Every live connection of one WebSocket server, pending or open, by id. Holds weak
// references only: a connection that went away is simply skipped. Thread-safe.
class WsRegistry {
public:
    // Adds a connection, or replaces the entry of its id (a handshake handing over to the
    // upgraded session).
    void put(const std::shared_ptr<WsConnection>& connection);
    // Removes the entry of id if it still belongs to connection.
    void remove(ConnectionId id, const WsConnection* connection);

    std::shared_ptr<WsConnection> find(ConnectionId id) const;
    // Pending and open connections alike.
    std::size_t size() const;
    // Open connections, in accept order.
    std::vector<ConnectionId> openIds() const;
    std::vector<std::shared_ptr<WsConnection>> all() const;

private:
    struct Entry {
        std::weak_ptr<WsConnection> connection;
        const WsConnection* raw = nullptr;
    };
    mutable std::mutex m_mutex;
    std::map<ConnectionId, Entry> m_entries;
};

} // namespace tavimo::net
