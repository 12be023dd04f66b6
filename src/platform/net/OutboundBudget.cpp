/*
 * Keeps one shared tally of the bytes that connections hold for their peers. Each connection joins
 * through an Account, which registers a member with its close callback and then forwards hold,
 * release and progress calls by id. hold counts a buffer into the total only for its first holder,
 * then runs the enforcement pass; the close callbacks that pass picks are called after the mutex
 * is let go. When the pass ends still over the limit and skipped fast readers, it arms the timer
 * for the moment the first of them turns slow, and the timer handler runs the pass again.
 */
#include "platform/net/OutboundBudget.h"

#include "platform/net/NetLog.h"

#include <algorithm>
#include <string>

namespace tavimo::net {

OutboundBudget::OutboundBudget(boost::asio::any_io_executor executor)
    : OutboundBudget(std::move(executor), Settings{})
{
}

OutboundBudget::OutboundBudget(boost::asio::any_io_executor executor, Settings settings)
    : m_settings(settings)
    , m_timer(std::move(executor))
{
}

void OutboundBudget::configure(Settings settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
}

std::size_t OutboundBudget::heldBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

// A null budget leaves the account inert, since every call below checks m_budget; m_id then stays
// 0, which join never hands out.
OutboundBudget::Account::Account(std::shared_ptr<OutboundBudget> budget, std::function<void()> close)
    : m_budget(std::move(budget))
{
    if (m_budget)
        m_id = m_budget->join(std::move(close));
}

// Leaving gives back every buffer the member still holds, so a connection destroyed with a full
// queue lowers the total.
OutboundBudget::Account::~Account()
{
    if (m_budget)
        m_budget->leave(m_id);
}

// A null buffer (the queue's closing marker) is neither held nor released here.
void OutboundBudget::Account::hold(const void* buffer, std::size_t bytes)
{
    if (m_budget && buffer)
        m_budget->hold(m_id, buffer, bytes);
}

void OutboundBudget::Account::release(const void* buffer)
{
    if (m_budget && buffer)
        m_budget->release(m_id, buffer);
}

void OutboundBudget::Account::progressed()
{
    if (m_budget)
        m_budget->progressed(m_id);
}

std::uint64_t OutboundBudget::join(std::function<void()> close)
{
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and only grow, so they also serve as the last tie-breaker in the sort of
    // enforceLocked.
    const auto id = m_nextId++;
    m_members[id].close = std::move(close);
    return id;
}

void OutboundBudget::leave(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_members.find(id);
    if (it == m_members.end())
        return;
    // Each hold goes through releaseLocked so that shared buffers lose this holder and leave the
    // total once no holder is left.
    while (!it->second.held.empty())
        releaseLocked(it->second, it->second.held.back().first);
    m_members.erase(it);
}

void OutboundBudget::hold(std::uint64_t id, const void* buffer, std::size_t bytes)
{
    std::vector<std::function<void()>> closes;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_members.find(id);
        if (it == m_members.end())
            return;
        Member& member = it->second;
        // since restarts only when the member held nothing, so a member that keeps holding and
        // never progresses keeps its old time and grows older.
        if (member.held.empty())
            member.since = Clock::now();
        member.held.emplace_back(buffer, bytes);
        member.unsent += bytes;
        Buffer& shared = m_buffers[buffer];
        // A broadcast buffer held by three connections has holders 3 but adds its bytes to m_total
        // once, while each member's unsent counts it in full.
        if (shared.holders++ == 0) {
            shared.bytes = bytes;
            m_total += bytes;
        }
        // The std::mutex is not recursive, so a close that called back into this budget under the
        // lock would deadlock; the calls run after the scope ends.
        closes = enforceLocked();
    }
    for (auto& close : closes)
        close();
}

void OutboundBudget::release(std::uint64_t id, const void* buffer)
{
    std::lock_guard lock(m_mutex);
    auto it = m_members.find(id);
    if (it != m_members.end())
        releaseLocked(it->second, buffer);
}

void OutboundBudget::releaseLocked(Member& member, const void* buffer)
{
    // Only the first matching entry is removed: a buffer held twice by one member needs two
    // releases, and an unknown buffer is ignored.
    auto held = std::find_if(member.held.begin(), member.held.end(), [buffer](const auto& h) { return h.first == buffer; });
    if (held == member.held.end())
        return;
    member.unsent -= held->second;
    member.held.erase(held);
    auto shared = m_buffers.find(buffer);
    if (shared != m_buffers.end() && --shared->second.holders == 0) {
        m_total -= shared->second.bytes;
        m_buffers.erase(shared);
    }
}

void OutboundBudget::progressed(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_members.find(id);
    if (it != m_members.end())
        it->second.since = Clock::now();
}

std::vector<std::function<void()>> OutboundBudget::enforceLocked()
{
    std::vector<std::function<void()>> closes;
    // At or under the limit nothing is examined.
    if (m_total <= m_settings.limitBytes)
        return closes;

    // What stays once the connections already being closed have let go of their buffers.
    std::unordered_map<const void*, std::size_t> goneHolders;
    std::size_t projected = m_total;
    // letGo takes a buffer's bytes off projected only when the last of its holders is counted as
    // gone; a 10 MB broadcast held by two members drops projected when the second of them is
    // counted.
    const auto letGo = [&](const Member& member) {
        for (const auto& [buffer, bytes] : member.held) {
            if (++goneHolders[buffer] == m_buffers[buffer].holders)
                projected -= m_buffers[buffer].bytes;
        }
    };
    std::vector<std::pair<std::uint64_t, Member*>> candidates;
    for (auto& [id, member] : m_members) {
        // Condemned members are still listed until their Account leaves; they count as letting go
        // and are never picked again.
        if (member.condemned)
            letGo(member);
        else if (member.unsent > 0)
            candidates.emplace_back(id, &member);
    }
    // When the connections already closing free enough, no new one is closed.
    if (projected <= m_settings.limitBytes)
        return closes;

    // Oldest unsent data first (the peer took nothing for longest), then most held.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        // Example: A has held since 1 s ago with 5 MB, B since 3 s ago with 1 MB, so B sorts
        // first; with equal times the larger unsent comes first, then the lower id.
        if (a.second->since != b.second->since)
            return a.second->since < b.second->since;
        if (a.second->unsent != b.second->unsent)
            return a.second->unsent > b.second->unsent;
        return a.first < b.first;
    });
    const auto now = Clock::now();
    std::size_t remaining = candidates.size();
    std::optional<Clock::time_point> turnsSlow;
    for (auto& [id, member] : candidates) {
        // remaining counts the candidates not condemned in this pass.
        if (remaining <= 1)
            break; // the last one holding anything stays
        // A skipped member sets turnsSlow to the earliest moment any skipped member turns slow:
        // with slowAfter 2 s and since 0.5 s ago, that is 1.5 s from now.
        if (now - member->since < m_settings.slowAfter) {
            const auto at = member->since + m_settings.slowAfter;
            turnsSlow = turnsSlow ? std::min(*turnsSlow, at) : at;
            continue; // reading at normal speed
        }
        member->condemned = true;
        --remaining;
        report("peer reads too slowly: outbound budget spent, closing", std::to_string(id).c_str());
        // close is moved out of the member, so it can be taken only once.
        closes.push_back(std::move(member->close));
        letGo(*member);
        if (projected <= m_settings.limitBytes)
            return closes;
    }
    // The timer is armed only when the pass ends over the limit after skipping some member for
    // reading at normal speed.
    if (turnsSlow)
        lookAgainLocked(*turnsSlow);
    return closes;
}

void OutboundBudget::lookAgainLocked(Clock::time_point at)
{
    // An armed timer due no later than at already covers this moment; an earlier time rearms it,
    // and expires_at cancels the older wait, whose handler then gets an error and returns.
    if (m_timerArmed && m_timerAt <= at)
        return;
    m_timerArmed = true;
    m_timerAt = at;
    m_timer.expires_at(at);
    // The handler holds a weak pointer, so a pending wait does not keep the budget alive.
    m_timer.async_wait([weak = weak_from_this(), at](const boost::system::error_code& ec) {
        if (ec)
            return;
        if (auto self = weak.lock()) {
            {
                std::lock_guard lock(self->m_mutex);
                if (self->m_timerAt != at)
                    return; // moved earlier meanwhile; that wait looks
                self->m_timerArmed = false;
            }
            self->enforce();
        }
    });
}

// Entry point of the timer: runs the same pass as hold, with the same lock-then-close split.
void OutboundBudget::enforce()
{
    std::vector<std::function<void()>> closes;
    {
        std::lock_guard lock(m_mutex);
        closes = enforceLocked();
    }
    for (auto& close : closes)
        close();
}

} // namespace tavimo::net
