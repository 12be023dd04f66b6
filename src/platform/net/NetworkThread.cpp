/*
 * Runs one io_context on its own thread, kept alive by a work guard between start and stop. stop
 * releases the guard, gives queued handlers a grace period, then stops the context and joins.
 * runAndWait runs a function on a given executor and blocks until it has run, running it on the
 * calling thread when the context is not running.
 */
#include "platform/net/NetworkThread.h"

#include "page/ThreadName.h"

#include <boost/asio/post.hpp>

#include <exception>
#include <memory>

namespace tavimo::net {

namespace asio = boost::asio;

NetworkThread::NetworkThread() = default;

NetworkThread::~NetworkThread()
{
    stop(std::chrono::milliseconds(0));
}

void NetworkThread::start()
{
    if (m_thread.joinable())
        return;
    // restart is needed after an earlier stop, or run would return at once.
    m_io.restart();
    // The work guard keeps run from returning while no handler is queued.
    m_work.emplace(m_io.get_executor());
    auto done = std::make_shared<std::promise<void>>();
    m_done = done->get_future();
    m_running = true;
    m_thread = std::thread([this, done] {
        m_threadId = std::this_thread::get_id();
        nameThisThread("tavimo-net");
        for (;;) {
            try {
                // run returns once the guard is gone and the queue is empty, or after stop; a
                // handler's exception leaves run, and the loop enters it again.
                m_io.run();
                break;
            } catch (...) {
                // A handler that throws must not take the thread down; keep serving.
            }
        }
        m_running = false;
        m_threadId = std::thread::id();
        done->set_value();
    });
}

void NetworkThread::stop(std::chrono::milliseconds grace)
{
    if (!m_thread.joinable())
        return;
    m_work.reset();
    // With a grace of 0, as in the destructor, queued handlers are abandoned unless the thread has
    // already finished.
    if (m_done.valid() && m_done.wait_for(grace) != std::future_status::ready)
        m_io.stop();
    if (isCurrentThread())
        return; // cannot join itself; the thread ends after this handler returns
    join();
}

void NetworkThread::join()
{
    if (m_thread.joinable() && !isCurrentThread())
        m_thread.join();
}

bool NetworkThread::isCurrentThread() const
{
    return m_threadId.load() == std::this_thread::get_id();
}

void NetworkThread::runAndWait(const asio::any_io_executor& ex, std::function<void()> fn)
{
    if (!m_running || isCurrentThread()) {
        fn();
        return;
    }
    struct Call {
        std::function<void()> fn;
        std::atomic<bool> claimed{false};
        std::promise<void> result;
        void runOnce()
        {
            // The posted handler and the fallback below can both reach runOnce; the exchange lets
            // only the first run fn.
            if (claimed.exchange(true))
                return;
            try {
                fn();
                result.set_value();
            } catch (...) {
                result.set_exception(std::current_exception());
            }
        }
    };
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    auto future = call->result.get_future();
    asio::post(ex, [call] { call->runOnce(); });
    // If the context stops before our handler ran, run it here instead.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (!m_running || m_io.stopped())
            call->runOnce();
    }
    // Rethrows any exception fn threw, on the caller's thread.
    future.get();
}

} // namespace tavimo::net
