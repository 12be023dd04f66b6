#pragma once

#include <boost/system/error_code.hpp>

namespace tavimo::net {

// True when the environment variable TAVIMO_DEBUG is set; read once.
bool netDebugEnabled();

// Reports a failed network operation on stderr when debugging is on. Aborted operations, end
// of stream and closed connections are normal endings and never reported.
void fail(const boost::system::error_code& ec, const char* what);

// Reports something the network layer caught or decided (an exception from a handler, a peer
// closed for breaking a limit) on stderr when debugging is on.
void report(const char* what, const char* detail);

} // namespace tavimo::net
