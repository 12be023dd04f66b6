/*
 * Queues each request's handler call onto the worker pool with at most maxResponses under way, and
 * keeps the registry of live sessions. attach and detach swap the handler and pool under one
 * mutex. dispatch wraps the handler call in a job that startLocked posts. responseFinished, called
 * once per dispatched response, either passes the freed turn to the oldest waiting job or, after
 * detach, drops that job. The session map has its own mutex and holds weak pointers, so it never
 * keeps a session alive.
 */
#include "platform/net/HttpServerState.h"

#include "platform/net/NetLog.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>

namespace tavimo::net {

void HttpServerState::attach(std::function<HttpResponse(const HttpRequest&)> handle, boost::asio::thread_pool* pool)
{
    std::lock_guard lock(m_mutex);
    m_handle = std::move(handle);
    m_pool = pool;
}

bool HttpServerState::dispatch(HttpRequest request, std::function<void(HttpResponse)> done)
{
    std::lock_guard lock(m_mutex);
    if (!m_pool)
        return false;
    // The handler is copied into the job, so a job already posted keeps a callable handler even
    // after detach clears m_handle.
    auto job = [handle = m_handle, request = std::move(request), done = std::move(done)] {
        HttpResponse response;
        try {
            response = handle(request);
        } catch (const std::exception& e) {
            response = HttpResponse{};
            response.status = 500;
            response.contentType = "text/plain; charset=utf-8";
            response.body = e.what();
        } catch (...) {
            report("http handler", "unknown exception");
            response = HttpResponse{};
            response.status = 500;
            response.contentType = "text/plain; charset=utf-8";
            response.body = "unknown error";
        }
        done(std::move(response));
    };
    // A maxResponses of 0 is treated as 1, so requests are still served one at a time.
    if (m_underWay >= std::max<std::size_t>(1, limits.maxResponses)) {
        m_waiting.push_back(std::move(job));
        return true;
    }
    startLocked(std::move(job));
    return true;
}

void HttpServerState::startLocked(std::function<void()> job)
{
    ++m_underWay;
    // The pool is joined by the server after detach(), so a task posted here finishes before
    // the server (and what its handler uses) is gone.
    boost::asio::post(*m_pool, std::move(job));
}

void HttpServerState::responseFinished()
{
    std::function<void()> dropped; // released outside the lock: it may hold the last session
    std::lock_guard lock(m_mutex);
    // Saturates at zero, so an extra call cannot wrap the counter.
    m_underWay -= std::min<std::size_t>(m_underWay, 1);
    if (m_waiting.empty())
        return;
    auto next = std::move(m_waiting.front());
    m_waiting.pop_front();
    // The freed turn passes straight to the waiting job: startLocked increments m_underWay again.
    if (m_pool)
        startLocked(std::move(next));
    else
        dropped = std::move(next);
}

void HttpServerState::detach()
{
    // Declared before the lock, so the queued jobs, and the sessions their callbacks capture, are
    // destroyed only after the mutex is released.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(m_mutex);
    m_handle = nullptr;
    m_pool = nullptr;
    dropped.swap(m_waiting);
}

std::uint64_t HttpServerState::add(const std::shared_ptr<HttpSession>& session)
{
    std::lock_guard lock(m_sessionsMutex);
    const auto id = m_nextId++;
    m_sessions[id] = session;
    return id;
}

void HttpServerState::remove(std::uint64_t id)
{
    std::lock_guard lock(m_sessionsMutex);
    m_sessions.erase(id);
}

std::size_t HttpServerState::size() const
{
    std::lock_guard lock(m_sessionsMutex);
    return m_sessions.size();
}

std::vector<std::shared_ptr<HttpSession>> HttpServerState::all() const
{
    std::vector<std::shared_ptr<HttpSession>> result;
    std::lock_guard lock(m_sessionsMutex);
    for (const auto& [id, session] : m_sessions) {
        if (auto s = session.lock())
            result.push_back(std::move(s));
    }
    return result;
}

} // namespace tavimo::net
