#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tavimo::net {

// Connections of one server that have not yet sent a complete request or handshake. Their
// number has its own limit, apart from the established connections: when it is reached, the
// oldest pending connection is closed to make room, so silent or slow peers can never keep a
// prompt client out. Thread-safe.
class PendingHandshakes {
public:
    explicit PendingHandshakes(std::size_t limit) : m_limit(limit) {}

    // Registers a pending connection; evict closes it (called without any lock held, possibly
    // right here for an older one). Returns the ticket for remove().
    std::uint64_t add(std::function<void()> evict);
    // Forgets a ticket; 0 and unknown tickets are ignored.
    void remove(std::uint64_t ticket);
    std::size_t size() const;

private:
    const std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, std::function<void()>> m_pending; // by age: tickets only grow
    std::uint64_t m_next = 1;
};

// Holds a ticket of PendingHandshakes and gives it back when released or destroyed.
class PendingTicket {
public:
    PendingTicket() = default;
    PendingTicket(PendingHandshakes& set, std::function<void()> evict)
        : m_set(&set), m_ticket(set.add(std::move(evict))) {}
    ~PendingTicket() { release(); }
    PendingTicket(PendingTicket&& other) noexcept : m_set(other.m_set), m_ticket(other.m_ticket)
    {
        other.m_set = nullptr;
        other.m_ticket = 0;
    }
    PendingTicket& operator=(PendingTicket&& other) noexcept
    {
        if (this != &other) {
            release();
            m_set = other.m_set;
            m_ticket = other.m_ticket;
            other.m_set = nullptr;
            other.m_ticket = 0;
        }
        return *this;
    }
    PendingTicket(const PendingTicket&) = delete;
    PendingTicket& operator=(const PendingTicket&) = delete;

    void release()
    {
        if (m_set)
            m_set->remove(m_ticket);
        m_set = nullptr;
        m_ticket = 0;
    }
    bool held() const { return m_set != nullptr; }

private:
    PendingHandshakes* m_set = nullptr;
    std::uint64_t m_ticket = 0;
};

} // namespace tavimo::net
