#pragma once
// Running the same job for items 0..n-1 on the calling thread and one more, and taking the
// results in order while later ones are made.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavimo {

// Makes make(i) for every i on two threads; results in index order. The first exception
// thrown by make is rethrown after all work has stopped.
template <typename T>
std::vector<T> parallelMap(std::size_t count, const std::function<T(std::size_t)>& make)
{
    std::vector<std::optional<T>> results(count);
    std::mutex mutex;
    std::size_t next = 0;
    std::exception_ptr failure;
    auto work = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::lock_guard lock(mutex);
                if (next >= count || failure)
                    return;
                i = next++;
            }
            try {
                T value = make(i);
                std::lock_guard lock(mutex);
                results[i].emplace(std::move(value));
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();   // rethrown below
            }
        }
    };
    std::thread helper;
    if (count > 1)
        helper = std::thread(work);
    work();
    if (helper.joinable())
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
    std::vector<T> out;
    out.reserve(count);
    for (auto& r : results)
        out.push_back(std::move(*r));
    return out;
}

// Makes make(i) ahead on a helper thread, at most `window` results waiting, and hands them to
// take(i, result) in index order on the calling thread. take and make run at the same time.
// The first exception of either stops the work and is rethrown.
template <typename T>
void orderedPipeline(std::size_t count, std::size_t window, const std::function<T(std::size_t)>& make,
                     const std::function<void(std::size_t, T&)>& take)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<T>> ready(count);
    std::size_t taken = 0;   // results handed to take so far
    std::size_t next = 0;    // next index to make
    bool stop = false;
    std::exception_ptr failure;

    auto worker = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= count || next < taken + window; });
                if (stop || next >= count)
                    return;
                i = next++;
            }
            try {
                T value = make(i);
                std::lock_guard lock(mutex);
                ready[i].emplace(std::move(value));
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();   // rethrown by the taking thread
                stop = true;
            }
            changed.notify_all();
        }
    };
    std::thread helper(worker);
    std::thread second(worker);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            T value;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ready[i].has_value() || failure; });
                if (failure)
                    break;
                value = std::move(*ready[i]);
                ready[i].reset();
                ++taken;
            }
            changed.notify_all();
            take(i, value);
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure)
            failure = std::current_exception();   // rethrown below
        stop = true;
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    helper.join();
    second.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tavimo
