/*
 * Prints network diagnostics to stderr only when the debug variable is set; fail first drops error
 * codes that mark an ordinary end, and report prints its two strings as given.
 */
#include "platform/net/NetLog.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <cstdio>
#include <cstdlib>

namespace tavimo::net {

bool netDebugEnabled()
{
    // A function-local static is set once, safely across threads, so changing the variable later
    // has no effect.
    static const bool enabled = std::getenv("TAVIMO_DEBUG") != nullptr;
    return enabled;
}

void fail(const boost::system::error_code& ec, const char* what)
{
    if (!netDebugEnabled())
        return;
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    if (ec == asio::error::operation_aborted || ec == asio::error::eof
        || ec == beast::http::error::end_of_stream || ec == beast::websocket::error::closed)
        return;
    std::fprintf(stderr, "tavimo net: %s: %s\n", what, ec.message().c_str());
}

void report(const char* what, const char* detail)
{
    if (netDebugEnabled())
        std::fprintf(stderr, "tavimo net: %s: %s\n", what, detail);
}

} // namespace tavimo::net
