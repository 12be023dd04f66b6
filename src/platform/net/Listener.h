#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavimo::net {

class AcceptorSet;

// The bindings interface both servers share, so one routine can probe and bind either of them,
// and the part of it that is the same for both: the bindings and accept loops live in an
// AcceptorSet the server hands over when it is built. All calls come from one thread (the GUI
// thread) and are done when they return.
class Listener {
public:
    virtual ~Listener();

    // Closes every listening socket and every open connection; disables the watchdog.
    virtual void stop() = 0;
    void clearBindings();
    void addBinding(std::string address, std::uint16_t port);
    // Binds every binding and starts accepting. Throws std::system_error (or
    // std::runtime_error) when any binding cannot be bound; then nothing stays bound.
    // Started with no binding, the server is active but listens nowhere.
    void start();
    bool active() const;
    // The ports actually bound, in binding order (a binding of port 0 gets a free port).
    std::vector<std::uint16_t> boundPorts() const;

protected:
    explicit Listener(std::shared_ptr<AcceptorSet> acceptors);
    // Closes the listening sockets only (the first half of stop()).
    void stopAccepting();

private:
    std::shared_ptr<AcceptorSet> m_acceptors;
};

} // namespace tavimo::net
