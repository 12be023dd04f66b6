#pragma once
// The device worker: one thread that runs jobs one at a time, in the order they were posted.
// Everything that touches a scanner backend runs here.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavimo {

class DeviceWorker {
public:
    DeviceWorker();
    ~DeviceWorker();                 // runs the jobs already posted, then joins
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    void post(std::function<void()> job);
    // Runs what is queued, then ends the thread. Later posts are dropped.
    void stop();
    bool isWorkerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tavimo
