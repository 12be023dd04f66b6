#pragma once

#include "platform/net/Admission.h"
#include "platform/net/ConnectionQuota.h"
#include "platform/net/OutboundBudget.h"
#include "platform/net/HttpServer.h"
#include "platform/net/PendingHandshakes.h"

#include <boost/asio/thread_pool.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tavimo::net {

class HttpSession;

// What the sessions of one HttpServer share. The server detaches itself (handler and worker
// pool) before it goes; a request arriving after that is dropped.
struct HttpServerState {
    HttpServerState(HttpServer::Limits l, std::shared_ptr<OutboundBudget> b)
        : limits(l), pending(l.maxPending), quota(l.maxPerOrigin), budget(std::move(b)) {}

    const HttpServer::Limits limits;
    AdmissionPolicy admission; // set before the listener starts
    PendingHandshakes pending;
    ConnectionQuota quota;
    const std::shared_ptr<OutboundBudget> budget;

    void attach(std::function<HttpResponse(const HttpRequest&)> handle, boost::asio::thread_pool* pool);
    void detach();
    // Runs the handler on a worker and gives its response to done (on the worker), as soon as
    // fewer than maxResponses are under way. False when the server is gone. Every response
    // given to done must be followed by responseFinished() once it is written or has failed.
    bool dispatch(HttpRequest request, std::function<void(HttpResponse)> done);
    void responseFinished();

    // Live sessions, for stop() and the connection limit.
    std::uint64_t add(const std::shared_ptr<HttpSession>& session);
    void remove(std::uint64_t id);
    std::size_t size() const;
    std::vector<std::shared_ptr<HttpSession>> all() const;

private:
    std::mutex m_mutex;
    std::function<HttpResponse(const HttpRequest&)> m_handle;
    boost::asio::thread_pool* m_pool = nullptr;
    std::size_t m_underWay = 0;
    std::deque<std::function<void()>> m_waiting; // requests waiting for a turn

    void startLocked(std::function<void()> job);

    mutable std::mutex m_sessionsMutex;
    std::map<std::uint64_t, std::weak_ptr<HttpSession>> m_sessions;
    std::uint64_t m_nextId = 1;
};

} // namespace tavimo::net
