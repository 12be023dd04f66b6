#pragma once

#include "platform/net/OutboundBudget.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace tavimo::net {

// One io_context run by one std::thread; every acceptor and session of both servers lives on it.
// Plain C++: nothing here or on this thread touches a QObject.
//
// Shutdown order: stop the servers (stop accepting, close sessions), then stop() this thread.
// Servers must be destroyed before the NetworkThread they were built on.
class NetworkThread {
public:
    NetworkThread();
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    // Starts the thread; does nothing when it already runs.
    void start();
    // Lets the work still pending (closing sessions) finish for at most `grace`, then stops the
    // io_context and joins the thread.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // Waits for the thread to end (after stop() from elsewhere, or when the context ran dry).
    void join();

    bool running() const { return m_running.load(); }
    // True when called on the network thread itself.
    bool isCurrentThread() const;

    boost::asio::io_context& context() { return m_io; }
    // The one budget for unsent bytes that every server on this thread shares.
    const std::shared_ptr<OutboundBudget>& outboundBudget() const { return m_budget; }

    // Runs fn on ex (a strand of this context) and waits until it has run, rethrowing what it
    // threw. Runs fn directly when called on the network thread or while the thread is not
    // running, so a call made during or after shutdown never blocks forever.
    void runAndWait(const boost::asio::any_io_executor& ex, std::function<void()> fn);

private:
    boost::asio::io_context m_io{1};
    std::shared_ptr<OutboundBudget> m_budget = std::make_shared<OutboundBudget>(m_io.get_executor());
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<bool> m_running{false};
    std::future<void> m_done;
};

} // namespace tavimo::net
