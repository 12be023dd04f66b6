#include "NetTestSupport.h"

#include "platform/net/HttpServer.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/WsServer.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <stdexcept>

namespace tavimo::net::test {
namespace {

TEST(NetworkThread, RunAndWaitRunsOnTheThreadAndPassesExceptionsBack)
{
    NetworkThread net;
    auto strand = asio::make_strand(net.context());
    bool onThread = true;
    // Not started yet: runs right here.
    net.runAndWait(strand, [&] { onThread = net.isCurrentThread(); });
    EXPECT_FALSE(onThread);

    net.start();
    net.runAndWait(strand, [&] { onThread = net.isCurrentThread(); });
    EXPECT_TRUE(onThread);
    EXPECT_THROW(net.runAndWait(strand, [] { throw std::runtime_error("bind"); }), std::runtime_error);
    net.stop();
    EXPECT_FALSE(net.running());
}

TEST(NetworkThread, ShutsDownWithConnectionsStillOpen)
{
    NetworkThread net;
    net.start();
    WsServer ws(net);
    HttpServer http(net);
    ws.addBinding("127.0.0.1", 0);
    http.addBinding("127.0.0.1", 0);
    ws.start();
    http.start();

    WsClient responsive(ws.boundPorts().at(0));
    WsClient silent(ws.boundPorts().at(0)); // never answers the closing handshake
    RawClient httpClient(http.boundPorts().at(0));
    httpClient.write("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    readHttpReply(httpClient); // kept alive
    ASSERT_TRUE(waitFor([&] { return ws.connectionCount() == 2; }));

    // The shell's order: stop the listeners (closing sessions), then the thread.
    ws.stop();
    http.stop();
    EXPECT_EQ(httpClient.readToEnd(), "");
    boost::system::error_code ec;
    responsive.ws.read(responsive.buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(responsive.ws.reason().code, websocket::close_code::going_away);
    // The silent peer's close is still pending: stop() gives up on it after the grace time.
    net.stop(std::chrono::milliseconds(200));
    EXPECT_FALSE(net.running());

    // Stopping again after the thread has gone runs inline and returns.
    ws.stop();
    http.stop();
}

} // namespace
} // namespace tavimo::net::test
