#include "platform/net/PendingHandshakes.h"

#include <vector>

namespace tavimo::net {

std::uint64_t PendingHandshakes::add(std::function<void()> evict)
{
    std::vector<std::function<void()>> evicted;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        while (m_limit > 0 && m_pending.size() >= m_limit) {
            auto oldest = m_pending.begin();
            evicted.push_back(std::move(oldest->second));
            m_pending.erase(oldest);
        }
        ticket = m_next++;
        m_pending.emplace(ticket, std::move(evict));
    }
    // Outside the lock: closing a connection may end it, and its end removes its own ticket.
    for (auto& fn : evicted) {
        if (fn)
            fn();
    }
    return ticket;
}

void PendingHandshakes::remove(std::uint64_t ticket)
{
    std::function<void()> gone;
    std::lock_guard lock(m_mutex);
    auto it = m_pending.find(ticket);
    if (it == m_pending.end())
        return;
    gone = std::move(it->second); // destroyed after the lock is released
    m_pending.erase(it);
}

std::size_t PendingHandshakes::size() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

} // namespace tavimo::net
