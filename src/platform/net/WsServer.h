#pragma once

#include "platform/net/Admission.h"
#include "platform/net/ConnectionId.h"
#include "platform/net/Listener.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavimo::net {

class NetworkThread;
class AcceptorSet;
struct WsServerState;

// The WebSocket listener: RFC 6455 (through Beast) and the older Hixie-76 handshake on the same
// ports, plain HTTP GET of the JavaScript client file, nothing else. What waits to be sent counts
// in the network thread's OutboundBudget, shared with every other connection of the service.
//
// Threads: the bindings calls and the destructor come from one owner thread (the GUI thread).
// onMessage runs on the network thread. send(), connectionCount() and connections() may be
// called from any thread.
class WsServer : public Listener {
public:
    struct Limits {
        std::size_t maxConnections = 1000;           // open ones; the next is closed right after accept
        // Open ones of one page origin, or of one peer address without Origin; beyond it the
        // handshake gets 503. A page opens one WebSocket, a browser at most 6 HTTP connections
        // to a host: 64 is a dozen tabs of one site with room to spare, and leaves 15 such
        // clients the places of the 1000 (browsers themselves stop near 200-255 WebSockets).
        std::size_t maxPerOrigin = 64;
        std::size_t maxPending = 256;                // still in their handshake; the oldest is
                                                     // closed to make room for a new one
        std::size_t maxMessageBytes = 16 * 1024 * 1024; // inbound; beyond it: close 1009
        std::uint32_t maxHeaderBytes = 8 * 1024;     // the HTTP request of the handshake
        std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(5)}; // the whole request
                                                     // and handshake; also the idle limit of a
                                                     // plain HTTP connection
        // Outbound: what may wait beyond the message being written, and how long a connection
        // may go without a message written out while some wait; beyond either it is closed.
        std::size_t maxQueuedBytes = 64 * 1024 * 1024;
        std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
        // Inbound: a connection is not read while this many messages or bytes from it have not
        // been reported consumed (messageConsumed).
        std::size_t maxWaitingMessages = 8;
        std::size_t maxWaitingBytes = 64 * 1024 * 1024;
        std::chrono::milliseconds pingInterval{std::chrono::seconds(300)}; // no reply deadline
        std::chrono::milliseconds watchdogInterval{std::chrono::seconds(60)};
    };

    explicit WsServer(NetworkThread& net);
    WsServer(NetworkThread& net, Limits limits);
    ~WsServer() override;
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    void stop() override;

    // Once per complete text message (a fragmented one once, whole), payload bytes as
    // received. Binary messages are dropped. Runs on the network thread; assign it before
    // start(). Every message delivered here must be reported with messageConsumed() once the
    // receiver is done with it (a handler that throws counts as done): a connection stops being
    // read while too many of its messages are outstanding.
    std::function<void(ConnectionId, std::string)> onMessage;

    // The receiver is done with a message of that many bytes from id. Any thread.
    void messageConsumed(ConnectionId id, std::size_t bytes);

    // Sends one text message. Messages to one connection keep their order; an unknown or closed
    // id is ignored. A connection that does not read and has too much waiting is closed.
    void send(ConnectionId id, std::string text);
    void send(ConnectionId id, std::shared_ptr<const std::string> text);
    // Sends one message to every open connection; the buffer is shared, never copied.
    void broadcast(std::shared_ptr<const std::string> text);

    // Open connections (handshake done), in connect order.
    std::size_t connectionCount() const;
    std::vector<ConnectionId> connections() const;

    // Who may connect (Host rule, page origins); before start(). Default: everyone.
    void setAdmission(AdmissionPolicy policy);

    // Body of "/sgcWebSockets.js" for a plain HTTP GET.
    void setJavaScriptClient(std::string script);

private:
    WsServer(NetworkThread& net, std::shared_ptr<WsServerState> state);
    void deliver(ConnectionId id, std::string text);

    std::shared_ptr<WsServerState> m_state;
};

} // namespace tavimo::net
