#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavimo::net {

// The bindings interface both servers share, so one routine can probe and bind either of them.
// All calls come from one thread (the GUI thread) and are done when they return.
class Listener {
public:
    virtual ~Listener() = default;

    // Closes every listening socket and every open connection; disables the watchdog.
    virtual void stop() = 0;
    virtual void clearBindings() = 0;
    virtual void addBinding(std::string address, std::uint16_t port) = 0;
    // Binds every binding and starts accepting. Throws std::system_error (or
    // std::runtime_error) when any binding cannot be bound; then nothing stays bound.
    // Started with no binding, the server is active but listens nowhere.
    virtual void start() = 0;
    virtual bool active() const = 0;
    // The ports actually bound, in binding order (a binding of port 0 gets a free port).
    virtual std::vector<std::uint16_t> boundPorts() const = 0;
};

} // namespace tavimo::net
