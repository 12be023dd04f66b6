/*
 * Keeps a mutex-guarded map from connection id to a weak reference plus the raw address of the
 * connection that registered under it. Sessions put themselves in when they start and remove
 * themselves in their destructors. Lookups lock the weak reference, so an entry whose connection
 * is already gone yields null or is skipped. The raw address lets a handshake session and the
 * session it upgrades into share one id without the older one's destructor erasing the newer
 * entry.
 */
#include "platform/net/WsRegistry.h"

namespace tavimo::net {

void WsRegistry::put(const std::shared_ptr<WsConnection>& connection)
{
    std::lock_guard lock(m_mutex);
    // Overwrites any entry of the same id, so the latest session to register an id owns it.
    m_entries[connection->id()] = Entry{connection, connection.get()};
}

void WsRegistry::remove(ConnectionId id, const WsConnection* connection)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    // Example: upgrade session 7 hands over to a new session, which puts itself under 7; when the
    // upgrade session is destroyed later its address no longer matches, so the new entry stays.
    if (it != m_entries.end() && it->second.raw == connection)
        m_entries.erase(it);
}

std::shared_ptr<WsConnection> WsRegistry::find(ConnectionId id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    // lock() is null when the last owner has let go but the destructor has not yet removed the
    // entry.
    return it == m_entries.end() ? nullptr : it->second.connection.lock();
}

std::size_t WsRegistry::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::vector<ConnectionId> WsRegistry::openIds() const
{
    std::vector<ConnectionId> ids;
    // Declared before the lock: a connection whose last owner is this list is destroyed only
    // after the lock is released (its destructor removes itself from here).
    std::vector<std::shared_ptr<WsConnection>> alive;
    std::lock_guard lock(m_mutex);
    // Ids are handed out by an increasing counter at accept, so the map's ascending order is
    // accept order.
    for (const auto& [id, entry] : m_entries) {
        auto connection = entry.connection.lock();
        if (connection && connection->isOpen())
            ids.push_back(id);
        if (connection)
            alive.push_back(std::move(connection));
    }
    return ids;
}

std::vector<std::shared_ptr<WsConnection>> WsRegistry::all() const
{
    std::vector<std::shared_ptr<WsConnection>> result;
    std::lock_guard lock(m_mutex);
    for (const auto& [id, entry] : m_entries) {
        if (auto connection = entry.connection.lock())
            result.push_back(std::move(connection));
    }
    return result;
}

} // namespace tavimo::net
