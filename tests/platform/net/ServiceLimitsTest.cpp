// Limits for the whole service rather than for one connection: the outbound budget that all
// connections share (the slowest readers go first, shared buffers count once, readers keep
// being served) and the number of connections one client may hold on either listener.

#include "NetTestSupport.h"

#include "platform/net/HttpServer.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/WsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavimo::net::test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A connection from a loopback address of our choosing (a local program elsewhere on 127/8).
std::unique_ptr<RawClient> rawFrom(const char* source, std::uint16_t port)
{
    auto client = std::make_unique<RawClient>(port);
    client->socket.close();
    client->socket.open(tcp::v4());
    client->socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
    client->socket.connect(local(port));
    return client;
}

std::string rfcHandshake(std::uint16_t port, const std::string& origin)
{
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n";
    if (!origin.empty())
        request += "Origin: " + origin + "\r\n";
    return request + "\r\n";
}

// The status line's code of the answer to a WebSocket handshake.
std::string handshakeStatus(RawClient& client, std::uint16_t port, const std::string& origin)
{
    client.write(rfcHandshake(port, origin));
    const std::string head = client.readHead();
    return head.size() >= 12 ? head.substr(9, 3) : "no answer";
}

class ServiceLimitsTest : public ::testing::Test {
protected:
    void SetUp() override { net.start(); }
    void TearDown() override
    {
        ws.reset();
        http.reset();
        net.stop();
    }

    void startWs(WsServer::Limits limits)
    {
        ws = std::make_unique<WsServer>(net, limits);
        ws->onMessage = [server = ws.get()](ConnectionId id, std::string text) { server->messageConsumed(id, text.size()); };
        ws->addBinding("127.0.0.1", 0);
        ws->start();
        wsPort = ws->boundPorts().at(0);
    }

    std::vector<std::unique_ptr<WsClient>> stalledClients(int count)
    {
        std::vector<std::unique_ptr<WsClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<WsClient>(wsPort));
            clients.back()->ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
        }
        return clients;
    }

    NetworkThread net;
    std::unique_ptr<WsServer> ws;
    std::unique_ptr<HttpServer> http;
    std::uint16_t wsPort = 0;
};

TEST_F(ServiceLimitsTest, TheSlowestReadersAreClosedWhenTheBudgetIsSpentAndAReaderIsNot)
{
    net.outboundBudget()->configure({34 * kMiB, std::chrono::milliseconds(300)});
    startWs(WsServer::Limits{}); // 64 MiB per connection: only the budget can stop them here
    auto stalled = stalledClients(6);
    WsClient reader(wsPort);
    ASSERT_TRUE(waitFor([&] { return ws->connectionCount() == 7; }));
    const auto ids = ws->connections();

    // Every stalled peer gets its own 8 MiB reply (beyond socket buffers), the first earliest.
    for (std::size_t i = 0; i < 6; ++i) {
        ws->send(ids[i], std::make_shared<const std::string>(8 * kMiB, char('a' + i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // Meanwhile and after, a reader takes its pushes as they come.
    std::atomic<int> got{0};
    std::thread reading([&] {
        for (int i = 0; i < 40; ++i)
            if (reader.receive().size() == 64 * 1024)
                ++got;
    });
    for (int i = 0; i < 40; ++i) {
        ws->send(ids[6], std::make_shared<const std::string>(64 * 1024, 'r'));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reading.join();
    EXPECT_EQ(got, 40);
    // 48 MiB held with 34 allowed: the oldest two are closed, and no more.
    ASSERT_TRUE(waitFor([&] { return ws->connectionCount() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ws->connections(), std::vector<ConnectionId>(ids.begin() + 2, ids.end()));
    EXPECT_LE(net.outboundBudget()->heldBytes(), 34 * kMiB);
}

TEST_F(ServiceLimitsTest, ABroadcastCountsOnceAndTheLastHolderIsLeftItsAnswer)
{
    net.outboundBudget()->configure({32 * kMiB, std::chrono::milliseconds(100)});
    startWs(WsServer::Limits{});
    auto stalled = stalledClients(10);
    ASSERT_TRUE(waitFor([&] { return ws->connectionCount() == 10; }));
    // 24 MiB shared by ten peers is 24 MiB of memory, not 240.
    for (int i = 0; i < 6; ++i)
        ws->broadcast(std::make_shared<const std::string>(4 * kMiB, char('0' + i)));
    ASSERT_TRUE(waitFor([&] { return net.outboundBudget()->heldBytes() >= 16 * kMiB; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ws->connectionCount(), 10u);

    // One answer larger than the whole budget to a peer that holds it alone is still sent.
    stalled.clear();
    ASSERT_TRUE(waitFor([&] { return ws->connectionCount() == 0 && net.outboundBudget()->heldBytes() == 0; }));
    WsClient reader(wsPort);
    reader.ws.read_message_max(0);
    ASSERT_TRUE(waitFor([&] { return ws->connectionCount() == 1; }));
    ws->send(ws->connections().front(), std::string(40 * kMiB, 'h'));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // slow by then, but alone
    EXPECT_EQ(reader.receive().size(), 40 * kMiB);
}

TEST_F(ServiceLimitsTest, OneClientHoldsOnlyItsShareOfWebSocketConnections)
{
    WsServer::Limits limits;
    limits.maxPerOrigin = 3;
    startWs(limits);
    struct Case {
        const char* source;
        std::string origin;
        const char* status;
    };
    const std::string site = "https://app.example.com";
    const Case cases[] = {
        {"127.0.0.1", site, "101"}, {"127.0.0.1", site, "101"}, {"127.0.0.2", "HTTPS://APP.example.com", "101"},
        {"127.0.0.1", site, "503"}, // one site, whatever address its pages come from
        {"127.0.0.1", "https://other.example", "101"},
        {"127.0.0.1", "", "101"}, {"127.0.0.1", "", "101"}, {"127.0.0.1", "", "101"},
        {"127.0.0.1", "", "503"}, // a local program, by its address
        {"127.0.0.2", "", "101"},
    };
    std::vector<std::unique_ptr<RawClient>> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.origin);
        held.push_back(rawFrom(c.source, wsPort));
        EXPECT_EQ(handshakeStatus(*held.back(), wsPort, c.origin), c.status);
    }
    // A place given back is free again.
    held[0].reset();
    ASSERT_TRUE(waitFor([&] { return ws->connectionCount() == 7; }));
    auto again = rawFrom("127.0.0.1", wsPort);
    EXPECT_EQ(handshakeStatus(*again, wsPort, site), "101");
}

TEST_F(ServiceLimitsTest, OneClientHoldsOnlyItsShareOfHttpConnections)
{
    HttpServer::Limits limits;
    limits.maxPerOrigin = 2;
    http = std::make_unique<HttpServer>(net, limits);
    http->addBinding("127.0.0.1", 0);
    http->start();
    const auto port = http->boundPorts().at(0);
    const auto get = [port](RawClient& client, const std::string& origin) {
        client.write("GET /pdf HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"
                     + (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n");
        const std::string head = readHttpReply(client).head;
        return head.size() >= 12 ? head.substr(9, 3) : "no answer";
    };
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(rawFrom("127.0.0.1", port));
        EXPECT_EQ(get(*held.back(), ""), "200");
    }
    auto third = rawFrom("127.0.0.1", port);
    EXPECT_EQ(get(*third, ""), "503");
    EXPECT_EQ(third->readToEnd(), ""); // and closed
    auto elsewhere = rawFrom("127.0.0.3", port);
    EXPECT_EQ(get(*elsewhere, ""), "200");
    auto page = rawFrom("127.0.0.1", port);
    EXPECT_EQ(get(*page, "http://127.0.0.1:8000"), "200");
    EXPECT_EQ(get(*held[0], ""), "200"); // a kept-alive connection keeps its place
}

} // namespace
} // namespace tavimo::net::test
