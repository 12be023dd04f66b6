#pragma once
// Puts a listener on every port of its candidate list that can be bound.
//
// Each candidate is first tried alone (stop, clear, bind it, start, stop); the ones that worked
// are then bound together in one start. Ports taken by others are skipped silently. With no
// working port the listener stays stopped.

#include "service/ServiceLog.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace tavimo {

inline const std::vector<std::string> kWebSocketPorts{"1001", "2001", "3001", "4001", "5001"};
inline const std::vector<std::string> kHttpPorts{"1034", "1134", "2134", "3134", "4134"};
inline const char* const kListenAddress = "127.0.0.1";

uint16_t parsePort(const std::string& text);   // throws on anything but 1..65535

// Listener: stop(), clearBindings(), addBinding(address, port), start() throwing on failure.
// Returns the ports it is listening on afterwards (empty when it stayed stopped).
template <class Listener>
std::vector<uint16_t> bindListener(Listener& listener, const std::vector<std::string>& candidates)
{
    std::vector<uint16_t> working;
    for (const std::string& candidate : candidates) {
        try {
            listener.stop();
            listener.clearBindings();
            const uint16_t port = parsePort(candidate);
            listener.addBinding(kListenAddress, port);
            listener.start();
            listener.stop();
            working.push_back(port);
        } catch (const std::exception& e) {
            // taken or not allowed: next candidate
            qCWarning(lcService) << "port" << candidate.c_str() << "cannot be used:" << e.what();
        } catch (...) {
            qCWarning(lcService) << "port" << candidate.c_str() << "cannot be used";
        }
    }
    try {
        listener.stop();
        listener.clearBindings();
        if (working.empty())
            return {};
        for (uint16_t port : working)
            listener.addBinding(kListenAddress, port);
        listener.start();
        return working;
    } catch (const std::exception& e) {
        qCWarning(lcService) << "the free ports could not be bound together:" << e.what();
        try {
            listener.stop();
        } catch (const std::exception& stopError) {
            qCWarning(lcService) << "stopping the listener failed:" << stopError.what();
        }
        return {};
    } catch (...) {
        qCWarning(lcService) << "the free ports could not be bound together";
        return {};
    }
}

} // namespace tavimo
