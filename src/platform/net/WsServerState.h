#pragma once

#include "platform/net/Admission.h"
#include "platform/net/ConnectionQuota.h"
#include "platform/net/OutboundBudget.h"
#include "platform/net/NetLog.h"
#include "platform/net/PendingHandshakes.h"
#include "platform/net/WsRegistry.h"
#include "platform/net/WsServer.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavimo::net {

// What the sessions of one WsServer share. Sessions hold it by shared_ptr, so it outlives the
// server object while their last handlers finish; the server detaches its callback first.
struct WsServerState {
    WsServerState(WsServer::Limits l, std::shared_ptr<OutboundBudget> b)
        : limits(l), pending(l.maxPending), quota(l.maxPerOrigin), budget(std::move(b)) {}

    const WsServer::Limits limits;
    WsRegistry registry;
    AdmissionPolicy admission; // set before the listener starts
    PendingHandshakes pending;
    ConnectionQuota quota;
    const std::shared_ptr<OutboundBudget> budget;
    std::atomic<ConnectionId> nextId{1};

    void setDeliver(std::function<void(ConnectionId, std::string)> fn)
    {
        std::lock_guard lock(m_deliverMutex);
        m_deliver = std::move(fn);
    }
    // Hands one message to the server; nothing once the server is gone. A handler that throws
    // loses that message only: the connection goes on reading. False when the message did not
    // reach a receiver that will report it consumed.
    bool deliver(ConnectionId id, std::string text)
    {
        std::lock_guard lock(m_deliverMutex);
        if (!m_deliver)
            return false;
        try {
            m_deliver(id, std::move(text));
            return true;
        } catch (const std::exception& e) {
            report("ws message handler", e.what());
        } catch (...) {
            report("ws message handler", "unknown exception");
        }
        return false;
    }

    void setJavaScriptClient(std::string script)
    {
        auto shared = std::make_shared<const std::string>(std::move(script));
        std::lock_guard lock(m_scriptMutex);
        m_script = std::move(shared);
    }
    std::shared_ptr<const std::string> javaScriptClient() const
    {
        std::lock_guard lock(m_scriptMutex);
        return m_script;
    }

private:
    std::mutex m_deliverMutex;
    std::function<void(ConnectionId, std::string)> m_deliver;
    mutable std::mutex m_scriptMutex;
    std::shared_ptr<const std::string> m_script = std::make_shared<const std::string>();
};

} // namespace tavimo::net
