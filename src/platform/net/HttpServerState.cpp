#include "platform/net/HttpServerState.h"

#include <boost/asio/post.hpp>

#include <exception>

namespace tavimo::net {

void HttpServerState::attach(std::function<HttpResponse(const HttpRequest&)> handle, boost::asio::thread_pool* pool)
{
    std::lock_guard lock(m_mutex);
    m_handle = std::move(handle);
    m_pool = pool;
}

void HttpServerState::detach()
{
    std::lock_guard lock(m_mutex);
    m_handle = nullptr;
    m_pool = nullptr;
}

bool HttpServerState::dispatch(HttpRequest request, std::function<void(HttpResponse)> done)
{
    std::lock_guard lock(m_mutex);
    if (!m_pool)
        return false;
    // The pool is joined by the server after detach(), so a task posted here finishes before
    // the server (and what its handler uses) is gone.
    boost::asio::post(*m_pool, [handle = m_handle, request = std::move(request), done = std::move(done)] {
        HttpResponse response;
        try {
            response = handle(request);
        } catch (const std::exception& e) {
            response = HttpResponse{};
            response.status = 500;
            response.contentType = "text/plain; charset=utf-8";
            response.body = e.what();
        } catch (...) {
            response = HttpResponse{};
            response.status = 500;
            response.contentType = "text/plain; charset=utf-8";
            response.body = "unknown error";
        }
        done(std::move(response));
    });
    return true;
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
