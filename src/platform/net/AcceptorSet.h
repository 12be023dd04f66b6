#pragma once

#include "platform/net/NetworkThread.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavimo::net {

// The listening side of a server: its bindings, one acceptor per binding, the accept loops and
// the watchdog that re-opens an acceptor that died. Accepted sockets get their own strand and
// are handed to the server's accept handler on the network thread.
class AcceptorSet : public std::enable_shared_from_this<AcceptorSet> {
public:
    using AcceptHandler = std::function<void(boost::asio::ip::tcp::socket)>;

    AcceptorSet(NetworkThread& net, AcceptHandler onAccept, std::chrono::milliseconds watchdogInterval);
    ~AcceptorSet();

    void clearBindings();
    void addBinding(std::string address, std::uint16_t port);
    void start();
    void stop();
    bool active() const;
    std::vector<std::uint16_t> boundPorts() const;

private:
    struct Slot {
        Slot(boost::asio::io_context& io, const boost::asio::any_io_executor& strand)
            : acceptor(io), pause(strand) {}
        boost::asio::ip::tcp::endpoint endpoint;
        boost::asio::ip::tcp::acceptor acceptor;
        boost::asio::steady_timer pause; // before the next accept after a passing failure
        bool dead = false;
    };

    void openSlot(Slot& slot);
    void accept(std::shared_ptr<Slot> slot);
    void acceptLater(std::shared_ptr<Slot> slot);
    void armWatchdog();
    void onWatchdog();
    void closeAll();

    NetworkThread& m_net;
    AcceptHandler m_onAccept;
    std::chrono::milliseconds m_watchdogInterval;
    boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
    boost::asio::steady_timer m_watchdog;

    // Touched on the strand only.
    std::vector<std::shared_ptr<Slot>> m_slots;
    bool m_active = false;

    // Written by the owner thread, read by active()/boundPorts() from anywhere.
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::uint16_t>> m_bindings;
    std::vector<std::uint16_t> m_boundPorts;
    bool m_meantActive = false;
};

} // namespace tavimo::net
