/*
 * Implements the per-connection queue: push applies the waiting-bytes cap and counts the message
 * in the budget account, pop and clear give its bytes back and mark progress, and watch and disarm
 * drive a stall timer whose stale handlers are told apart by a generation counter.
 */
#include "platform/net/OutboundQueue.h"

namespace tavimo::net {

OutboundQueue::OutboundQueue(boost::asio::any_io_executor executor, std::size_t maxWaitingBytes,
                             std::chrono::milliseconds stallTimeout)
    : m_maxWaitingBytes(maxWaitingBytes)
    , m_stallTimeout(stallTimeout)
    , m_stallTimer(std::move(executor))
{
}

void OutboundQueue::joinBudget(std::shared_ptr<OutboundBudget> budget, std::function<void()> close)
{
    m_account.emplace(std::move(budget), std::move(close));
}

bool OutboundQueue::push(Message message)
{
    const std::size_t bytes = bytesOf(message);
    // The front message is never in m_waitingBytes, so a push into an empty queue skips the cap;
    // the check subtracts instead of adding so it cannot overflow: with a cap of 100 and 60
    // waiting, a 50-byte message fails since 60 > 50.
    if (!m_queue.empty()) {
        if (bytes > m_maxWaitingBytes || m_waitingBytes > m_maxWaitingBytes - bytes)
            return false;
        m_waitingBytes += bytes;
    }
    if (m_account)
        m_account->hold(message.get(), bytes);
    m_queue.push_back(std::move(message));
    return true;
}

void OutboundQueue::pop()
{
    if (m_account) {
        m_account->release(m_queue.front().get());
        m_account->progressed();
    }
    m_queue.pop_front();
    // The new front is about to be written, so its bytes leave m_waitingBytes.
    if (!m_queue.empty())
        m_waitingBytes -= bytesOf(m_queue.front());
    disarm();
}

void OutboundQueue::clear()
{
    if (m_account) {
        for (const Message& message : m_queue)
            m_account->release(message.get());
    }
    m_queue.clear();
    m_waitingBytes = 0;
    disarm();
}

void OutboundQueue::watch(std::function<void()> onStall)
{
    if (m_stallTimeout.count() <= 0)
        return;
    // Every watch and disarm bumps the generation, so a handler of an earlier watch that still
    // runs after cancel sees another number and does nothing; a zero timeout turns watching off.
    const auto generation = ++m_generation;
    m_stallTimer.expires_after(m_stallTimeout);
    m_stallTimer.async_wait([this, generation, onStall = std::move(onStall)](const boost::system::error_code& ec) {
        // The handler holds the session (inside onStall), so this queue is still alive here.
        if (ec || generation != m_generation)
            return;
        onStall();
    });
}

void OutboundQueue::disarm()
{
    ++m_generation;
    m_stallTimer.cancel();
}

} // namespace tavimo::net
