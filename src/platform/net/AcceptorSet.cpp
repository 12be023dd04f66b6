/*
 * Opens, on start(), one listening acceptor per binding on a single strand and runs an accept loop
 * on each, handing every accepted socket, made on a fresh strand of its own, to the accept
 * handler. A failed accept retries after a short pause when the error is passing, else marks its
 * slot dead for a periodic watchdog that re-opens it. Slots and m_active live on m_strand; ports
 * and the active flag are published under the mutex.
 */
#include "platform/net/AcceptorSet.h"

#include "platform/net/NetLog.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

namespace tavimo::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The process ran out of descriptors or memory for a moment, or a client gave up while it waited
// in the backlog. The listening socket itself is fine: keep it, so clients queued behind are
// served, and accept again shortly instead of leaving the port deaf until the watchdog.
bool passing(const boost::system::error_code& ec)
{
    using boost::system::errc::errc_t;
    for (errc_t kind : {errc_t::too_many_files_open, errc_t::too_many_files_open_in_system,
             errc_t::no_buffer_space, errc_t::not_enough_memory, errc_t::connection_aborted,
             errc_t::protocol_error, errc_t::interrupted}) {
        if (ec == boost::system::errc::make_error_condition(kind))
            return true;
    }
    return false;
}

constexpr std::chrono::milliseconds kAcceptPause{100};

} // namespace

AcceptorSet::AcceptorSet(NetworkThread& net, AcceptHandler onAccept, std::chrono::milliseconds watchdogInterval)
    : m_net(net)
    , m_onAccept(std::move(onAccept))
    , m_watchdogInterval(watchdogInterval)
    , m_strand(asio::make_strand(net.context()))
    , m_watchdog(m_strand)
{
}

AcceptorSet::~AcceptorSet() = default;

void AcceptorSet::clearBindings()
{
    std::lock_guard lock(m_mutex);
    // Bindings only take effect at the next start(); acceptors already open are untouched.
    m_bindings.clear();
}

void AcceptorSet::addBinding(std::string address, std::uint16_t port)
{
    std::lock_guard lock(m_mutex);
    m_bindings.emplace_back(std::move(address), port);
}

void AcceptorSet::openSlot(Slot& slot)
{
    // SO_REUSEADDR lets a restart bind while old connections sit in TIME_WAIT; on Linux it
    // still refuses a port that another socket is listening on.
    slot.acceptor.open(slot.endpoint.protocol());
    slot.acceptor.set_option(tcp::acceptor::reuse_address(true));
    slot.acceptor.bind(slot.endpoint);
    slot.acceptor.listen(asio::socket_base::max_listen_connections);
    slot.endpoint = slot.acceptor.local_endpoint(); // keeps a port-0 binding on its port
    slot.dead = false;
}

void AcceptorSet::start()
{
    std::vector<std::pair<std::string, std::uint16_t>> bindings;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock so the strand work binds sockets without holding the mutex.
        bindings = m_bindings;
    }
    auto self = shared_from_this();
    m_net.runAndWait(m_strand, [this, self, &bindings] {
        // A second start() first drops every acceptor of the previous one.
        closeAll();
        std::vector<std::shared_ptr<Slot>> slots;
        try {
            for (const auto& [address, port] : bindings) {
                auto slot = std::make_shared<Slot>(m_net.context(), m_strand);
                slot->endpoint = tcp::endpoint(asio::ip::make_address(address), port);
                // Pushed before openSlot so the catch below also closes a slot whose bind or
                // listen failed halfway.
                slots.push_back(slot);
                openSlot(*slot);
            }
        } catch (...) {
            for (auto& slot : slots) {
                boost::system::error_code ignored;
                slot->acceptor.close(ignored);
            }
            // All or nothing: on any failure the new acceptors are closed and m_slots stays empty
            // from closeAll(), so no binding is left half-served.
            throw;
        }
        m_slots = std::move(slots);
        m_active = true;
        std::vector<std::uint16_t> ports;
        for (auto& slot : m_slots) {
            // Read after openSlot replaced the endpoint with the local one, so a binding on port 0
            // reports the port the system chose.
            ports.push_back(slot->endpoint.port());
            accept(slot);
        }
        armWatchdog();
        std::lock_guard lock(m_mutex);
        m_boundPorts = std::move(ports);
        m_meantActive = true;
    });
}

void AcceptorSet::stop()
{
    auto self = shared_from_this();
    m_net.runAndWait(m_strand, [this, self] { closeAll(); });
}

void AcceptorSet::closeAll()
{
    // Cleared first so a watchdog handler already queued, which cancel() can no longer stop, does
    // nothing.
    m_active = false;
    m_watchdog.cancel();
    for (auto& slot : m_slots) {
        boost::system::error_code ignored;
        slot->acceptor.close(ignored);
        slot->pause.cancel();
    }
    m_slots.clear();
    std::lock_guard lock(m_mutex);
    m_boundPorts.clear();
    m_meantActive = false;
}

bool AcceptorSet::active() const
{
    std::lock_guard lock(m_mutex);
    return m_meantActive;
}

std::vector<std::uint16_t> AcceptorSet::boundPorts() const
{
    std::lock_guard lock(m_mutex);
    return m_boundPorts;
}

void AcceptorSet::accept(std::shared_ptr<Slot> slot)
{
    auto self = shared_from_this();
    // The completion is bound to m_strand, where slot state lives, while the accepted socket gets
    // a new strand so its connection runs apart from the listener.
    slot->acceptor.async_accept(asio::make_strand(m_net.context()),
        asio::bind_executor(m_strand, [this, self, slot](boost::system::error_code ec, tcp::socket socket) {
            // A completion that arrives after closeAll() closed the acceptor is dropped even
            // without operation_aborted.
            if (ec == asio::error::operation_aborted || !slot->acceptor.is_open())
                return; // stopped
            if (ec) {
                fail(ec, "accept");
                if (passing(ec))
                    acceptLater(slot);
                else
                    slot->dead = true; // the watchdog re-opens it
                return;
            }
            if (m_onAccept)
                m_onAccept(std::move(socket));
            accept(slot);
        }));
}

void AcceptorSet::acceptLater(std::shared_ptr<Slot> slot)
{
    auto self = shared_from_this();
    slot->pause.expires_after(kAcceptPause);
    slot->pause.async_wait([this, self, slot](boost::system::error_code ec) {
        if (!ec && slot->acceptor.is_open())
            accept(slot);
    });
}

void AcceptorSet::armWatchdog()
{
    // A zero or negative interval turns the watchdog off, so a dead slot stays dead until the next
    // start().
    if (m_watchdogInterval.count() <= 0)
        return;
    auto self = shared_from_this();
    m_watchdog.expires_after(m_watchdogInterval);
    m_watchdog.async_wait([this, self](boost::system::error_code ec) {
        if (!ec && m_active)
            onWatchdog();
    });
}

void AcceptorSet::onWatchdog()
{
    for (auto& slot : m_slots) {
        if (!slot->dead)
            continue;
        boost::system::error_code ignored;
        // Closed first: a dead acceptor may still be open, and openSlot opens it anew.
        slot->acceptor.close(ignored);
        try {
            openSlot(*slot);
            accept(slot);
        } catch (const std::exception&) {
            slot->acceptor.close(ignored);
            slot->dead = true; // try again on the next round
        }
    }
    armWatchdog();
}

} // namespace tavimo::net
