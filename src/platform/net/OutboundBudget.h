#pragma once
// One budget for the bytes every connection of the service holds for its peer and has not yet
// written: WebSocket messages waiting in their queues, HTTP answers in memory. A buffer shared
// by several connections (a broadcast) counts once, as it takes memory once.
//
// When the total goes over the limit, the slowest readers are closed until what is left would
// be within it: first those whose peer has taken nothing for longest (their oldest unsent data
// is oldest), among equals those holding most. Two kinds are never closed for the budget: a
// connection whose peer took something within `slowAfter` (it reads at normal speed; a normal
// client takes each page's push in milliseconds), and the last connection still holding
// anything (its answer is all there is, closing it helps nobody). While the total stays over
// with only such connections left, the budget looks again as soon as one of them turns slow.
//
// Thread-safe. An Account is one connection's share, used on that connection's strand.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavimo::net {

class OutboundBudget : public std::enable_shared_from_this<OutboundBudget> {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // A 1000-page batch pushes one page at a time; readers at normal speed hold a page or
        // two of it. 256 MiB is a few hundred such pages held for peers that do not read.
        std::size_t limitBytes = 256 * 1024 * 1024;
        std::chrono::milliseconds slowAfter{std::chrono::seconds(2)};
    };

    explicit OutboundBudget(boost::asio::any_io_executor executor);
    OutboundBudget(boost::asio::any_io_executor executor, Settings settings);
    OutboundBudget(const OutboundBudget&) = delete;
    OutboundBudget& operator=(const OutboundBudget&) = delete;

    void configure(Settings settings);
    // Unsent bytes of every connection, shared buffers once.
    std::size_t heldBytes() const;

    class Account {
    public:
        // `close` starts closing the connection; it is called at most once, from any thread,
        // and must not block.
        Account(std::shared_ptr<OutboundBudget> budget, std::function<void()> close);
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        // A message (or body) of `bytes` at `buffer` now waits to be written by this connection.
        void hold(const void* buffer, std::size_t bytes);
        // One hold of buffer is over (written, or dropped).
        void release(const void* buffer);
        // The peer took something: the connection is reading.
        void progressed();

    private:
        std::shared_ptr<OutboundBudget> m_budget;
        std::uint64_t m_id = 0;
    };

private:
    struct Member {
        std::function<void()> close;
        std::vector<std::pair<const void*, std::size_t>> held;
        std::size_t unsent = 0;
        Clock::time_point since; // of the last progress, or of the first hold after none
        bool condemned = false;
    };
    struct Buffer {
        std::size_t bytes = 0;
        std::size_t holders = 0;
    };

    std::uint64_t join(std::function<void()> close);
    void leave(std::uint64_t id);
    void hold(std::uint64_t id, const void* buffer, std::size_t bytes);
    void release(std::uint64_t id, const void* buffer);
    void progressed(std::uint64_t id);
    void releaseLocked(Member& member, const void* buffer);
    // Picks the connections to close; returns their close calls, to be made without the lock.
    std::vector<std::function<void()>> enforceLocked();
    void enforce();
    void lookAgainLocked(Clock::time_point at);

    mutable std::mutex m_mutex;
    Settings m_settings;
    boost::asio::steady_timer m_timer;
    bool m_timerArmed = false;
    Clock::time_point m_timerAt;
    std::map<std::uint64_t, Member> m_members;
    std::unordered_map<const void*, Buffer> m_buffers;
    std::size_t m_total = 0;
    std::uint64_t m_nextId = 1;
};

} // namespace tavimo::net
