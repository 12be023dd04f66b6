/*
 * Tests the WebSocket listener's ordinary work over real loopback sockets. It covers echo and
 * connection tracking, ordering, fragments, the size and connection limits, binding failures and
 * restarts, the plain-GET script file, the Hixie-76 protocol, pings, and recovery when the
 * listening socket dies or descriptors run out. The fixture starts a NetworkThread in SetUp and
 * builds a fresh WsServer per test through startServer. It records each delivered message under a
 * mutex, because deliveries run on the network thread and the test body reads them. TearDown
 * destroys the server before it stops the thread.
 */
#include "NetTestSupport.h"

#include "platform/net/NetworkThread.h"
#include "platform/net/WsServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tavimo::net::test {
namespace {

// Shared state written by the server's handler on the network thread and read by the test thread:
// received and its mutex, the onNetworkThread flag, and consumeAtOnce, which each test sets before
// starting the server.
class WsServerTest : public ::testing::Test {
protected:
    void SetUp() override { net.start(); }
    void TearDown() override
    {
        server.reset();
        net.stop();
    }

    // With echo, each delivered message is sent back on its own connection, so a client can check
    // its text round trip with send and receive.
    void startServer(WsServer::Limits limits = {}, bool echo = false)
    {
        server = std::make_unique<WsServer>(net, limits);
        // The handler holds the server itself, not the fixture's pointer, which TearDown resets
        // while a last delivery may still be running.
        server->onMessage = [this, echo, server = server.get()](ConnectionId id, std::string text) {
            // Stays true only while every delivery so far ran on the network thread; one delivery
            // on another thread clears it for the rest of the test.
            onNetworkThread = onNetworkThread && net.isCurrentThread();
            {
                std::lock_guard lock(mutex);
                // The text is copied rather than moved because the throw check and the echo below
                // still use it.
                received.emplace_back(id, text);
            }
            // Consumption is reported before the handler may throw, so a failing message still
            // frees its place in the waiting limits.
            if (consumeAtOnce)
                server->messageConsumed(id, text.size());
            if (text == "throw")
                throw std::runtime_error("handler failed");
            if (echo)
                server->send(id, std::move(text));
        };
        server->addBinding("127.0.0.1", 0);
        server->start();
        ASSERT_EQ(server->boundPorts().size(), 1u);
        port = server->boundPorts().front();
    }

    std::vector<std::string> texts()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& [id, text] : received)
            out.push_back(text);
        return out;
    }

    std::size_t receivedCount()
    {
        std::lock_guard lock(mutex);
        return received.size();
    }

    NetworkThread net;
    std::unique_ptr<WsServer> server;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::vector<std::pair<ConnectionId, std::string>> received;
    // Atomic because the handler writes it on the network thread while the test reads it.
    std::atomic<bool> onNetworkThread{true};
    bool consumeAtOnce = true; // else the test reports consumption itself
};

TEST_F(WsServerTest, EchoesTextAndTracksTheConnection)
{
    startServer({}, /*echo=*/true);
    {
        WsClient client(port);
        ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 1; }));
        // Includes a multibyte UTF-8 character, so the echo checks that non-ASCII text passes
        // unchanged both ways.
        const std::string text = "{\"cmd_type\":\"getImageCount\",\"t\":\"\xE4\xB8\xAD\"}";
        client.send(text);
        EXPECT_EQ(client.receive(), text);
        ASSERT_EQ(receivedCount(), 1u);
        EXPECT_EQ(server->connections(), std::vector<ConnectionId>{received.front().first});
        EXPECT_TRUE(onNetworkThread);
        // A handler that throws costs that message only.
        client.send("throw");
        client.send("after");
        EXPECT_EQ(client.receive(), "after");
        client.ws.close(websocket::close_code::normal);
    }
    // After a normal close, the connection leaves both the count and the list.
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
    EXPECT_TRUE(server->connections().empty());
}

TEST_F(WsServerTest, ConnectionsAreListedInConnectOrder)
{
    startServer();
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<WsClient>(port));
        clients.back()->send(std::to_string(i));
        // Each client waits for its own delivery before the next one connects, so the recorded
        // order is the connect order.
        ASSERT_TRUE(waitFor([&] { return receivedCount() == std::size_t(i + 1); }));
    }
    std::vector<ConnectionId> expected;
    for (auto& [id, text] : received)
        expected.push_back(id);
    EXPECT_EQ(server->connections(), expected);
    // Ids grow with each accepted connection, so connect order and sorted order agree.
    EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end()));
}

TEST_F(WsServerTest, FragmentedTextArrivesOnceWholeAndBinaryIsDropped)
{
    startServer();
    WsClient client(port);
    // The binary message is dropped by the server; only the text that follows reaches the handler.
    client.ws.binary(true);
    client.ws.write(asio::buffer(std::string("binary payload")));

    client.ws.text(true);
    // With auto-fragmenting off, each write_some sends one frame; only the third has FIN set, so
    // the three frames form one message.
    client.ws.auto_fragment(false);
    client.ws.write_some(false, asio::buffer(std::string("frag-one ")));
    client.ws.write_some(false, asio::buffer(std::string("frag-two ")));
    client.ws.write_some(true, asio::buffer(std::string("frag-three")));
    client.send("end");

    ASSERT_TRUE(waitFor([&] { return receivedCount() == 2; }));
    // Exactly two deliveries: the three fragments joined in order, then "end".
    EXPECT_EQ(texts(), (std::vector<std::string>{"frag-one frag-two frag-three", "end"}));
}

TEST_F(WsServerTest, ManySendsToOneConnectionKeepTheirOrder)
{
    startServer();
    WsClient client(port);
    client.send("hello");
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 1; }));
    const ConnectionId id = received.front().first;

    // Mixed sizes, so a large write is still in flight while small ones queue behind it.
    const int count = 600;
    auto message = [](int i) {
        // Every 50th message is 300000 bytes and the rest carry i % 7 bytes after the index. For
        // example, message(50) is "50:" plus 300000 x's, and message(51) is "51:" plus two x's.
        return std::to_string(i) + ":" + std::string(i % 50 == 0 ? 300000 : i % 7, 'x');
    };
    // The sends come from a separate thread while this one reads, so the order checked below is
    // the order of send calls made off the network thread.
    std::thread other([&] {
        for (int i = 0; i < count; ++i)
            server->send(id, message(i));
    });
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(client.receive(), message(i)) << "message " << i;
    other.join();
}

TEST_F(WsServerTest, PeerVanishingMidSendDoesNotDisturbTheOthers)
{
    startServer();
    WsClient leaving(port);
    WsClient staying(port);
    leaving.send("a");
    staying.send("b");
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 2; }));
    // The two may arrive in either order.
    const bool leavingFirst = received[0].second == "a";
    const ConnectionId leavingId = received[leavingFirst ? 0 : 1].first;
    const ConnectionId stayingId = received[leavingFirst ? 1 : 0].first;

    // Twelve 2 MiB sends per peer far exceed socket buffers, so sends to leaving are still queued
    // when its socket is closed below.
    const std::string big(2 * 1024 * 1024, 'z');
    const int rounds = 12;
    for (int i = 0; i < rounds; ++i) {
        server->send(leavingId, big);
        server->send(stayingId, std::to_string(i) + big);
    }
    EXPECT_EQ(leaving.receive().size(), big.size());
    leaving.ws.next_layer().close(); // gone without a close frame, sends still queued

    for (int i = 0; i < rounds; ++i) {
        std::string got = staying.receive();
        // The index prefix on each reply shows that staying's messages arrive whole and in order.
        ASSERT_EQ(got.size(), big.size() + std::to_string(i).size());
        ASSERT_EQ(got.substr(0, std::to_string(i).size()), std::to_string(i));
    }
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 1; }));
    // Neither send throws and neither disturbs staying, whose next message still arrives.
    server->send(leavingId, "to nobody"); // closed id: ignored
    server->send(987654321, "to nobody"); // unknown id: ignored
    server->send(stayingId, "still here");
    EXPECT_EQ(staying.receive(), "still here");
}

TEST_F(WsServerTest, MessageOfMaximumSizeArrivesAndOneByteMoreClosesWith1009)
{
    startServer();
    // The test depends on the default limit of 16 MiB; the assertion makes a change to that
    // default fail here first.
    const std::size_t max = WsServer::Limits{}.maxMessageBytes;
    ASSERT_EQ(max, 16u * 1024 * 1024);

    WsClient fits(port);
    fits.send(std::string(max, 'm'));
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 1; }));
    EXPECT_EQ(texts().front().size(), max);

    WsClient tooBig(port);
    tooBig.send(std::string(max + 1, 'm'));
    boost::system::error_code ec;
    // A message one byte over the limit closes the connection with 1009 (too_big) and is never
    // delivered, so the count stays at one.
    tooBig.ws.read(tooBig.buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(tooBig.ws.reason().code, websocket::close_code::too_big);
    EXPECT_EQ(receivedCount(), 1u);

    // The other connection is unaffected by its neighbour's closure.
    fits.send("after");
    EXPECT_TRUE(waitFor([&] { return receivedCount() == 2; }));
}

TEST_F(WsServerTest, ConnectionsBeyondTheLimitAreRefused)
{
    WsServer::Limits limits;
    limits.maxConnections = 2;
    startServer(limits, /*echo=*/true);
    auto first = std::make_unique<WsClient>(port);
    WsClient second(port);
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 2; }));

    // The refused third client's handshake fails, so its constructor throws, and the count stays
    // at two.
    EXPECT_THROW(WsClient third(port), boost::system::system_error);
    EXPECT_EQ(server->connectionCount(), 2u);

    first->ws.close(websocket::close_code::normal);
    first.reset();
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 1; }));
    std::unique_ptr<WsClient> fourth;
    // The closed session leaves the registry once its last handler is done.
    ASSERT_TRUE(waitFor([&] {
        try {
            fourth = std::make_unique<WsClient>(port);
            return true;
        } catch (const boost::system::system_error&) {
            return false;
        }
    }));
    fourth->send("in");
    EXPECT_EQ(fourth->receive(), "in");
}

TEST_F(WsServerTest, StartFailsWhenAnyPortIsTakenAndLeavesNothingBound)
{
    asio::io_context io;
    // This acceptor holds a port as another program would.
    tcp::acceptor other(io, local(0)); // another program listening
    const std::uint16_t taken = other.local_endpoint().port();
    std::uint16_t free;
    {
        // The probe acceptor is closed at the end of the block, so its port is free but known.
        tcp::acceptor probe(io, local(0));
        free = probe.local_endpoint().port();
    }

    WsServer ws(net);
    ws.addBinding("127.0.0.1", free);
    ws.addBinding("127.0.0.1", taken);
    // The free port is listed first and bound before the taken one fails; the refused connect
    // below shows that start released it again.
    EXPECT_THROW(ws.start(), std::runtime_error);
    EXPECT_FALSE(ws.active());
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect(local(free), ec);
    EXPECT_EQ(ec, asio::error::connection_refused) << "the free port stayed bound";

    ws.clearBindings();
    // An address that does not parse also makes start throw runtime_error.
    ws.addBinding("not an address", free);
    EXPECT_THROW(ws.start(), std::runtime_error);

    ws.clearBindings();
    ws.addBinding("127.0.0.1", free);
    ws.start();
    EXPECT_TRUE(ws.active());
    // After both failures, the same server object starts normally on the port that was released.
    EXPECT_EQ(ws.boundPorts(), std::vector<std::uint16_t>{free});
}

TEST_F(WsServerTest, RestartsOnTheSamePortRightAfterServing)
{
    startServer({}, /*echo=*/true);
    {
        WsClient client(port);
        client.send("one");
        EXPECT_EQ(client.receive(), "one");
        server->stop(); // closes the connection from our side: TIME_WAIT is ours
        EXPECT_FALSE(server->active());
        boost::system::error_code ec;
        client.ws.read(client.buffer, ec);
        EXPECT_EQ(ec, websocket::error::closed);
        // Stopping the server closes open sessions with going_away (1001).
        EXPECT_EQ(client.ws.reason().code, websocket::close_code::going_away);
    }
    server->clearBindings();
    server->addBinding("127.0.0.1", port);
    // Binding the same port again right after serving must succeed even with that port's last
    // connection still in TIME_WAIT.
    server->start();
    WsClient again(port);
    again.send("two");
    EXPECT_EQ(again.receive(), "two");
}

TEST_F(WsServerTest, PlainGetServesOnlyTheScriptFile)
{
    startServer();
    server->setJavaScriptClient("window.tavimoClient = 1;\n");
    struct Case {
        std::string request;
        std::string status;
    };
    // Only the exact, case-sensitive path gives 200, with or without a query string; any other
    // path, the root included, gives 404.
    const std::vector<Case> cases = {
        {"GET /sgcWebSockets.js HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
        {"GET /sgcWebSockets.js?v=2 HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
        {"GET /sgcwebsockets.js HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET /sgcWebSockets.css HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
    };
    RawClient client(port); // one kept-alive connection for all of them
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        client.write(c.request);
        HttpReply reply = readHttpReply(client);
        // The first twelve bytes cover "HTTP/1.1 " and the three-digit status.
        ASSERT_EQ(reply.head.substr(0, 12), "HTTP/1.1 " + c.status);
        if (c.status == "200") {
            EXPECT_NE(reply.head.find("\r\nContent-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
            EXPECT_EQ(reply.body, "window.tavimoClient = 1;\n");
        }
    }
    // Plain GET requests never count as WebSocket connections.
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(WsServerTest, Hixie76HandshakeAndFrames)
{
    startServer({}, /*echo=*/true);
    RawClient client(port);
    // A Hixie-76 handshake: two number-bearing keys in the headers and eight key bytes after the
    // blank line. The server answers with the 101 head and a 16-byte body computed from all three.
    client.write("GET /demo HTTP/1.1\r\n"
                 "Host: example.com\r\n"
                 "Connection: Upgrade\r\n"
                 "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                 "Sec-WebSocket-Protocol: sample\r\n"
                 "Upgrade: WebSocket\r\n"
                 "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                 "Origin: http://example.com\r\n"
                 "\r\n"
                 "^n:ds[4U");
    const std::string head = client.readHead();
    EXPECT_EQ(head.substr(0, 13), "HTTP/1.1 101 ");
    EXPECT_NE(head.find("\r\nSec-WebSocket-Origin: http://example.com\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nSec-WebSocket-Location: ws://example.com/demo\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nSec-WebSocket-Protocol: sample\r\n"), std::string::npos);
    // The expected 16 bytes are fixed for these keys; a wrong computation shows up here.
    EXPECT_EQ(client.readExactly(16), "8jKS'y:G*Co,Wxa-");
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 1; }));

    // A length-prefixed binary frame (dropped), then two text frames in one write.
    const std::string hello("\0hello\xFF", 7);
    const std::string world("\0w\xC3\xB6rld\xFF", 8);
    // A frame type byte with its high bit set uses the length-prefixed form; the 0x03 length byte
    // covers the three bytes that follow, which the server skips.
    client.write(std::string("\x80\x03\x01\x02\x03", 5) + hello + world);
    EXPECT_EQ(client.readExactly(hello.size()), hello);
    EXPECT_EQ(client.readExactly(world.size()), world);
    // The multibyte UTF-8 text is delivered as sent, without its 0x00 and 0xFF framing bytes.
    EXPECT_EQ(texts(), (std::vector<std::string>{"hello", "w\xC3\xB6rld"}));

    server->send(server->connections().front(), "pushed");
    // A push to a Hixie connection goes out in the same 0x00 text 0xFF framing: eight bytes for
    // "pushed".
    EXPECT_EQ(client.readExactly(8), std::string("\0pushed\xFF", 8));

    client.write(std::string("\xFF\x00", 2)); // closing frame
    // The server answers the closing frame with the same two bytes, then closes, so readToEnd ends
    // there.
    EXPECT_EQ(client.readToEnd(), std::string("\xFF\x00", 2));
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
}

TEST_F(WsServerTest, Hixie76WithABadKeyIsDropped)
{
    startServer();
    RawClient client(port);
    // Key1 holds no spaces, so its number cannot be divided by a space count; the server closes
    // without a reply and registers no connection.
    client.write("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n"
                 "Sec-WebSocket-Key1: 12345\r\nSec-WebSocket-Key2: 1 2\r\n\r\n12345678");
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(WsServerTest, PingsGoOutAndAMissingPongNeverCloses)
{
    WsServer::Limits limits;
    limits.pingInterval = std::chrono::milliseconds(40);
    startServer(limits);
    WsClient client(port);
    client.send("id");
    ASSERT_TRUE(waitFor([&] { return receivedCount() == 1; }));
    int pings = 0;
    // The callback runs only when the client reads, so pings are counted during the receive below.
    client.ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping)
            ++pings;
    });
    // No read, so no pong goes back while two pings (2 bytes each) pile up unanswered.
    ASSERT_TRUE(waitFor([&] { return client.ws.next_layer().available() >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a few more intervals
    server->send(received.front().first, "still open");
    // No pong has gone back, yet the connection still takes a push; that read also processes the
    // queued pings.
    EXPECT_EQ(client.receive(), "still open");
    EXPECT_GE(pings, 2);
    EXPECT_EQ(server->connectionCount(), 1u);
}

// Makes the server's next accept on port fail with "too many open files": the client's socket
// is opened first, then every free descriptor is taken, so none is left for the accepted one.
void failNextAccept(std::uint16_t port)
{
    asio::io_context io;
    tcp::socket socket(io);
    // The client socket is opened before descriptors run out, so the connect below needs no new
    // descriptor.
    socket.open(tcp::v4());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A low limit of 256 bounds how many /dev/null descriptors the loop has to open before open
    // fails.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        filler.push_back(fd);
    boost::system::error_code ec;
    // The connection completes in the kernel's backlog, but the server's accept needs a descriptor
    // and fails.
    socket.connect(local(port), ec); // lands in the backlog; the accept fails
    // 50 ms gives the network thread time to try its accept while no descriptor is free.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    socket.close();
    for (int fd : filler)
        close(fd);
    // The limit is restored before ec is checked, so a failed connect does not leave this process
    // with the lowered limit.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_FALSE(ec) << ec.message();
}

// Kills the listening socket on port the way a broken network stack would: the pending accept
// fails for good (EINVAL) and connections are refused until the socket is opened again.
void killListener(std::uint16_t port)
{
    // The server runs in this process, so its listening socket is among this process's own
    // descriptors.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        // Accepted sockets share the listener's local port, so SO_ACCEPTCONN is what singles out
        // the listening one.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0
            && address.sin_family == AF_INET && ntohs(address.sin_port) == port
            && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) == 0 && listening) {
            ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
            return;
        }
    }
    FAIL() << "no listening socket on port " << port;
}

TEST_F(WsServerTest, WatchdogReopensAnAcceptorThatDied)
{
    // Without the watchdog, a dead listening socket leaves the port deaf.
    WsServer::Limits limits;
    // An interval of 0 turns the watchdog off, so nothing reopens the socket killed below.
    limits.watchdogInterval = std::chrono::milliseconds(0);
    startServer(limits);
    ASSERT_TRUE(answersWithin(port, std::chrono::seconds(5)));
    killListener(port);
    // 300 ms with no answer shows the port stays deaf without the watchdog.
    EXPECT_FALSE(answersWithin(port, std::chrono::milliseconds(300)));

    limits.watchdogInterval = std::chrono::milliseconds(100);
    // This replaces the first server, destroying it, and binds a new port with the 100 ms
    // watchdog.
    startServer(limits, /*echo=*/true);
    killListener(port);
    // Retried until a watchdog round has found the dead acceptor and opened a new one on the same
    // port.
    EXPECT_TRUE(waitFor([&] { return answersWithin(port, std::chrono::milliseconds(200)); }));
    WsClient client(port);
    client.send("back");
    EXPECT_EQ(client.receive(), "back");
    // The server reports itself active after the acceptor has been replaced.
    EXPECT_TRUE(server->active());
}

TEST_F(WsServerTest, AMomentWithoutDescriptorsDoesNotStopTheListener)
{
    // No watchdog: the listener has to go on by itself once descriptors are free again.
    WsServer::Limits limits;
    limits.watchdogInterval = std::chrono::milliseconds(0);
    startServer(limits, /*echo=*/true);
    failNextAccept(port);
    // With no watchdog, an answer here shows the listener went back to accepting by itself after
    // the accept failure.
    ASSERT_TRUE(answersWithin(port, std::chrono::seconds(5)));
    WsClient client(port);
    client.send("still here");
    EXPECT_EQ(client.receive(), "still here");
}

} // namespace
} // namespace tavimo::net::test
