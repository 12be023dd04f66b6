// The WebSocket listener under misbehaving peers: pending handshakes, inbound back-pressure,
// bounded outbound queues and the stall rule; and large replies still reach peers that read.

#include "NetTestSupport.h"

#include "platform/net/NetworkThread.h"
#include "platform/net/WsServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavimo::net::test {
namespace {

// Each test gets a started NetworkThread and a server on a free loopback port. Deliveries arrive
// on the network thread while the test body reads them, so every access to received takes the
// mutex.
class WsLimitsTest : public ::testing::Test {
protected:
    void SetUp() override { net.start(); }
    void TearDown() override
    {
        // The server is destroyed before the thread stops, so its sessions can still finish their
        // handlers on the running thread.
        server.reset();
        net.stop();
    }

    // Messages are recorded and, with consumeAtOnce, reported consumed right away.
    void startServer(WsServer::Limits limits, bool consumeAtOnce = true)
    {
        // A server is built per test with that test's limits; assigning the pointer destroys any
        // earlier server first.
        server = std::make_unique<WsServer>(net, limits);
        // The handler holds the server itself, not the fixture's pointer, which TearDown resets
        // while a last delivery may still be running.
        server->onMessage = [this, consumeAtOnce, server = server.get()](ConnectionId id, std::string text) {
            // Without consumeAtOnce, messages stay waiting until the test calls messageConsumed,
            // which keeps reading paused for the back-pressure tests.
            if (consumeAtOnce)
                server->messageConsumed(id, text.size());
            std::lock_guard lock(mutex);
            received.emplace_back(id, std::move(text));
        };
        server->addBinding("127.0.0.1", 0);
        server->start();
        // The binding asked for port 0, so the port the system chose is read back for the clients.
        port = server->boundPorts().at(0);
    }

    std::size_t receivedCount()
    {
        std::lock_guard lock(mutex);
        return received.size();
    }

    std::pair<ConnectionId, std::string> receivedAt(std::size_t i)
    {
        std::lock_guard lock(mutex);
        // A copy is returned so the caller keeps a stable value while later deliveries grow the
        // vector.
        return received.at(i);
    }

    NetworkThread net;
    std::unique_ptr<WsServer> server;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::vector<std::pair<ConnectionId, std::string>> received;
};

TEST_F(WsLimitsTest, SilentPeersNeitherBlockHandshakesNorCountAsConnections)
{
    WsServer::Limits limits;
    limits.handshakeTimeout = std::chrono::milliseconds(500);
    // Ten silent sockets compete for four pending places. Older pending handshakes are evicted for
    // newer ones, and the rest are closed at the 500 ms deadline, so none takes one of the three
    // connection places.
    limits.maxPending = 4;
    limits.maxConnections = 3;
    startServer(limits);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 10; ++i)
        silent.push_back(std::make_unique<RawClient>(port));
    silent[9]->write("GET / HTTP/1.1\r\nHost: h\r\n"); // and slow, too

    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<WsClient>(port));
        clients.back()->send("hi");
    }
    // All three real handshakes succeed while the silent sockets are still around.
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 3; }));
    EXPECT_EQ(server->connectionCount(), 3u);
    // Completed connections count against maxConnections, so a fourth handshake fails and the
    // client's constructor throws.
    EXPECT_THROW(WsClient fourth(port), boost::system::system_error); // the open ones do count
    for (auto& client : silent)
        EXPECT_EQ(client->readToEnd(), ""); // evicted for a newer one, or at the deadline
}

TEST_F(WsLimitsTest, ReadingPausesWhileDeliveredMessagesWaitToBeConsumed)
{
    WsServer::Limits limits;
    // Either limit pauses reading: three messages or 1000 bytes delivered but not yet consumed.
    limits.maxWaitingMessages = 3;
    limits.maxWaitingBytes = 1000;
    startServer(limits, /*consumeAtOnce=*/false);

    WsClient byCount(port);
    for (int i = 0; i < 8; ++i)
        byCount.send("m" + std::to_string(i));
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 3; }));
    // Five more messages are already on the wire, yet none arrives for 200 ms because nothing was
    // consumed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(receivedCount(), 3u);
    // Consuming one message frees one place and lets the next arrive in order. For example,
    // consuming m0 leaves two waiting, so m3 is delivered.
    for (std::size_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(waitFor([&] { return receivedCount() > i; }));
        const auto [id, text] = receivedAt(i);
        EXPECT_EQ(text, "m" + std::to_string(i));
        server->messageConsumed(id, text.size());
    }

    WsClient byBytes(port);
    for (int i = 0; i < 4; ++i)
        byBytes.send(std::string(600, char('a' + i)));
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 10; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The first 600 bytes stay under 1000, so a second message is read; 1200 waiting bytes then
    // pause reading with only two of three message places in use.
    EXPECT_EQ(receivedCount(), 10u); // 1200 bytes wait
    // Freeing both brings the waiting bytes to zero, so the last two messages arrive and the count
    // reaches twelve.
    server->messageConsumed(receivedAt(8).first, 600);
    server->messageConsumed(receivedAt(9).first, 600);
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 12; }));
    EXPECT_EQ(receivedAt(11).second, std::string(600, 'd'));
}

TEST_F(WsLimitsTest, AHixieConnectionPausesTheSameWay)
{
    WsServer::Limits limits;
    limits.maxWaitingMessages = 2;
    startServer(limits, /*consumeAtOnce=*/false);
    RawClient client(port);
    std::string frames;
    for (int i = 0; i < 5; ++i)
        frames += std::string(1, '\0') + "h" + std::to_string(i) + "\xFF";
    client.write("GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nUpgrade: WebSocket\r\n"
                 "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n\r\n^n:ds[4U"
                 + frames); // all frames arrive with the handshake
    // The frames follow the eight key bytes in the same write, so they are already buffered when
    // the handshake completes, and they are still delivered.
    ASSERT_EQ(client.readHead().substr(0, 13), "HTTP/1.1 101 ");
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // With maxWaitingMessages at 2, only two of the five frames arrive until the test consumes
    // them.
    EXPECT_EQ(receivedCount(), 2u);
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(waitFor([&] { return receivedCount() > i; })) << i;
        const auto [id, text] = receivedAt(i);
        EXPECT_EQ(text, "h" + std::to_string(i));
        server->messageConsumed(id, text.size());
    }
}

TEST_F(WsLimitsTest, APeerThatDoesNotReadIsDroppedWhileAReaderGetsAHugeReplyWhole)
{
    WsServer::Limits limits;
    limits.maxQueuedBytes = 4 * 1024 * 1024;
    startServer(limits);
    WsClient stalled(port);
    // A 4 KiB receive buffer that is never read makes the server's queue for this peer grow.
    stalled.ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    WsClient reader(port);
    // A limit of 0 lifts the client's own message size limit, so it can read the 200 MiB reply.
    reader.ws.read_message_max(0);
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 2; }));
    const auto ids = server->connections();

    const auto mib = std::make_shared<const std::string>(1024 * 1024, 's');
    // The same shared 1 MiB string is queued forty times, well past the 4 MiB queue limit.
    for (int i = 0; i < 40; ++i)
        server->send(ids[0], mib);
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 1; }));
    EXPECT_EQ(server->connections(), std::vector<ConnectionId>{ids[1]});

    // Far beyond the queue limit, but nothing else waits: it goes out, and the reader reads.
    std::string huge(200 * 1024 * 1024, 'h');
    // The last byte is changed so the check below proves the message arrived to its very end.
    huge.back() = 'e';
    server->send(ids[1], std::move(huge));
    // The broadcast is queued after the huge send, and the reader gets it second.
    server->broadcast(std::make_shared<const std::string>("after"));
    const std::string got = reader.receive();
    EXPECT_EQ(got.size(), 200u * 1024 * 1024);
    EXPECT_EQ(got.back(), 'e');
    EXPECT_EQ(reader.receive(), "after");
}

TEST_F(WsLimitsTest, APeerThatTakesNothingForTheStallTimeIsDropped)
{
    WsServer::Limits limits;
    limits.stallTimeout = std::chrono::milliseconds(300);
    startServer(limits);
    WsClient stalled(port);
    stalled.ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 1; }));
    const auto id = server->connections().front();
    // Two 16 MiB chunks cannot fit in the socket buffers of a peer with a 4 KiB receive buffer, so
    // writing makes no progress and the 300 ms stall rule closes the connection.
    const auto chunk = std::make_shared<const std::string>(16 * 1024 * 1024, 'x'); // beyond socket buffers
    server->send(id, chunk);
    server->send(id, chunk);
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
}

} // namespace
} // namespace tavimo::net::test
