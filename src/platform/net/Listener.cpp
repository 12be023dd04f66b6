/*
 * Forwards each bindings call unchanged to the AcceptorSet given at construction, which owns the
 * listening sockets and accept loops; Listener keeps no other state.
 */
#include "platform/net/Listener.h"

#include "platform/net/AcceptorSet.h"

namespace tavimo::net {

Listener::Listener(std::shared_ptr<AcceptorSet> acceptors) : m_acceptors(std::move(acceptors)) {}

Listener::~Listener() = default;

void Listener::clearBindings()
{
    m_acceptors->clearBindings();
}

void Listener::addBinding(std::string address, std::uint16_t port)
{
    m_acceptors->addBinding(std::move(address), port);
}

void Listener::start()
{
    m_acceptors->start();
}

bool Listener::active() const
{
    return m_acceptors->active();
}

std::vector<std::uint16_t> Listener::boundPorts() const
{
    return m_acceptors->boundPorts();
}

void Listener::stopAccepting()
{
    m_acceptors->stop();
}

} // namespace tavimo::net
