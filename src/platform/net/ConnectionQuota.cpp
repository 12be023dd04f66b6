/*
 * Counts places per key in a mutex-guarded map and hands each out as a move-only Ticket that gives
 * it back on release or destruction; a key whose count falls to zero is erased. A Ticket keeps a
 * raw pointer to its quota, which must outlive it.
 */
#include "platform/net/ConnectionQuota.h"

#include "platform/net/Admission.h"

#include <cctype>

namespace tavimo::net {

ConnectionQuota::Ticket::Ticket(Ticket&& other) noexcept
    : m_quota(other.m_quota), m_key(std::move(other.m_key))
{
    // A moved-from ticket holds nothing, so its destructor gives nothing back.
    other.m_quota = nullptr;
}

ConnectionQuota::Ticket& ConnectionQuota::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        release();
        m_quota = other.m_quota;
        m_key = std::move(other.m_key);
        other.m_quota = nullptr;
    }
    return *this;
}

void ConnectionQuota::Ticket::release()
{
    if (m_quota)
        m_quota->giveBack(m_key);
    m_quota = nullptr;
}

std::string ConnectionQuota::keyOf(const boost::beast::http::request<boost::beast::http::string_body>& request,
                                   const boost::asio::ip::tcp::endpoint& peer)
{
    if (auto origin = requestOrigin(request)) {
        std::string key = "origin " + *origin;
        for (char& c : key)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return key;
    }
    return "peer " + peer.address().to_string();
}

ConnectionQuota::Ticket ConnectionQuota::take(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    std::size_t& count = m_counts[key];
    if (count >= m_perKey) {
        // operator[] inserted a zero entry; with perKey 0 it is removed so refused keys do not
        // pile up.
        if (count == 0)
            m_counts.erase(key);
        return {};
    }
    ++count;
    return Ticket(this, key);
}

std::size_t ConnectionQuota::count(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_counts.find(key);
    return it == m_counts.end() ? 0 : it->second;
}

void ConnectionQuota::giveBack(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto it = m_counts.find(key);
    if (it != m_counts.end() && --it->second == 0)
        m_counts.erase(it);
}

} // namespace tavimo::net
