#pragma once
// How many connections one client may hold on a listener: one count per page origin, and for
// requests without Origin (local programs) one per peer address. A client at its count gets
// no more, so it cannot take the places the listener has for everyone else. Thread-safe.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace tavimo::net {

class ConnectionQuota {
public:
    // One place of a key; given back when released or destroyed. An empty ticket holds nothing.
    class Ticket {
    public:
        Ticket() = default;
        ~Ticket() { release(); }
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        bool held() const { return m_quota != nullptr; }
        const std::string& key() const { return m_key; }
        void release();

    private:
        friend class ConnectionQuota;
        Ticket(ConnectionQuota* quota, std::string key) : m_quota(quota), m_key(std::move(key)) {}
        ConnectionQuota* m_quota = nullptr;
        std::string m_key;
    };

    explicit ConnectionQuota(std::size_t perKey) : m_perKey(perKey) {}

    // The key of a request: its origin (letters folded to lower case), else its peer address.
    static std::string keyOf(const boost::beast::http::request<boost::beast::http::string_body>& request,
                             const boost::asio::ip::tcp::endpoint& peer);

    // One more place for key; an empty ticket when key holds all it may already.
    Ticket take(const std::string& key);
    std::size_t count(const std::string& key) const;

private:
    void giveBack(const std::string& key);

    const std::size_t m_perKey;
    mutable std::mutex m_mutex;
    std::map<std::string, std::size_t> m_counts;
};

} // namespace tavimo::net
