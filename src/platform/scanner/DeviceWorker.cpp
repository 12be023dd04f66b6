/*
 * Runs posted jobs one at a time on a single named thread: post queues a job under the mutex and
 * wakes the thread, and stop raises the stopping flag, wakes it and joins.
 */
#include "platform/scanner/DeviceWorker.h"

#include "page/ThreadName.h"

namespace tavimo {

DeviceWorker::DeviceWorker()
    : m_thread([this] {
          nameThisThread("tavimo-device");
          run();
      })
{
}

DeviceWorker::~DeviceWorker() { stop(); }

void DeviceWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void DeviceWorker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // A job that calls stop runs on the worker itself, and a thread cannot join its own thread.
    if (m_thread.joinable() && !isWorkerThread())
        m_thread.join();
}

void DeviceWorker::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            // The wait ends only on work or stop, and the loop returns only once the queue is
            // empty, so jobs queued before stop still run.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace tavimo
