#pragma once

#include "platform/net/OutboundBudget.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavimo::net {

// The messages waiting to be written to one connection, shared by reference (a broadcast is
// one buffer for every connection), and the two rules that keep a peer which stops reading
// from making the service hold more and more for it:
//  - beyond the message being written, at most maxWaitingBytes may wait; a message that would
//    go over is refused (the connection is then closed). A message of any size is accepted when
//    nothing is queued.
//  - while anything is queued, a message must be written out completely at least once every
//    stallTimeout, else onStall runs.
// and, once it has joined the service's budget, what it holds counts there too (the budget may
// close the connection when the service as a whole holds too much).
// Used on the connection's strand only. A null message is the owner's marker (a closing frame)
// and counts as zero bytes.
class OutboundQueue {
public:
    using Message = std::shared_ptr<const std::string>;

    OutboundQueue(boost::asio::any_io_executor executor, std::size_t maxWaitingBytes,
                  std::chrono::milliseconds stallTimeout);

    // Counts every message queued from now on in budget; close ends the connection when the
    // budget closes it (see OutboundBudget::Account). Once, before the first push.
    void joinBudget(std::shared_ptr<OutboundBudget> budget, std::function<void()> close);

    // False when the message does not fit; nothing is queued then.
    bool push(Message message);
    bool empty() const { return m_queue.empty(); }
    std::size_t size() const { return m_queue.size(); }
    const Message& front() const { return m_queue.front(); }
    // The front message has been written.
    void pop();
    void clear();

    // Call when the write of the front message starts: onStall runs if it has not been popped
    // within the stall timeout (and the queue was not cleared).
    void watch(std::function<void()> onStall);

private:
    static std::size_t bytesOf(const Message& message) { return message ? message->size() : 0; }
    void disarm();

    std::deque<Message> m_queue;
    std::size_t m_waitingBytes = 0; // every message but the front one
    const std::size_t m_maxWaitingBytes;
    const std::chrono::milliseconds m_stallTimeout;
    boost::asio::steady_timer m_stallTimer;
    std::uint64_t m_generation = 0;
    std::optional<OutboundBudget::Account> m_account;
};

} // namespace tavimo::net
