// The document listener under load: request deadline and pending limit, file bodies, and the
// bound on responses under way.

#include "NetTestSupport.h"

#include "platform/net/HttpServer.h"
#include "platform/net/NetworkThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavimo::net::test {
namespace {

class HttpLimitsTest : public ::testing::Test {
protected:
    void SetUp() override { net.start(); }
    void TearDown() override
    {
        server.reset();
        net.stop();
    }

    void startServer(HttpServer::Limits limits, HttpServer::Handler handler)
    {
        server = std::make_unique<HttpServer>(net, limits);
        server->handler = std::move(handler);
        server->addBinding("127.0.0.1", 0);
        server->start();
        port = server->boundPorts().at(0);
    }

    NetworkThread net;
    std::unique_ptr<HttpServer> server;
    std::uint16_t port = 0;
};

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Slow or silent peers are closed at the deadline, and the oldest of them makes room when the
// pending limit is reached: a prompt client is always answered.
TEST_F(HttpLimitsTest, SilentAndSlowPeersNeverKeepAPromptClientOut)
{
    HttpServer::Limits limits;
    limits.idleTimeout = std::chrono::milliseconds(400);
    limits.maxPending = 4;
    limits.maxConnections = 8;
    startServer(limits, [](const HttpRequest&) { return HttpResponse{}; });

    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(std::make_unique<RawClient>(port));
        slow.back()->write("GET /pdf HTTP/1.1\r\nHost: h\r\n"); // never the blank line
    }
    EXPECT_TRUE(answersWithin(port, std::chrono::seconds(5)));
    // Every slow one ends: evicted for a newer one, or at the deadline.
    for (auto& client : slow)
        EXPECT_EQ(client->readToEnd(), "");
}

TEST_F(HttpLimitsTest, FileBodyIsStreamedWithExactHeadersAndDeletedAfterwards)
{
    const std::string dir = ::testing::TempDir();
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : content)
        c = char(random());
    std::atomic<int> made{0};
    startServer(HttpServer::Limits{}, [&](const HttpRequest& request) {
        HttpResponse response;
        response.contentType = "application/pdf";
        response.extraHeaders = {{"Access-Control-Allow-Origin", "*"}};
        response.bodyFile = dir + "/tavimo-body-" + std::to_string(made++);
        if (request.path != "/missing")
            std::ofstream(response.bodyFile, std::ios::binary) << content;
        return response;
    });

    RawClient client(port);
    client.write("GET /pdf HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto reply = readHttpReply(client);
    EXPECT_EQ(reply.head, "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: "
                              + std::to_string(content.size()) + "\r\nAccess-Control-Allow-Origin:*\r\n\r\n");
    EXPECT_TRUE(reply.body == content);
    EXPECT_TRUE(waitFor([&] { return !exists(dir + "/tavimo-body-0"); }));

    client.write("HEAD /pdf HTTP/1.1\r\nHost: h\r\n\r\n"); // same connection, kept alive
    EXPECT_NE(client.readHead().find("Content-Length: " + std::to_string(content.size())), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return !exists(dir + "/tavimo-body-1"); }));

    client.write("GET /missing HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.readHead().substr(0, 13), "HTTP/1.1 500 ");

    // A peer that goes away mid-body: the file goes too.
    {
        RawClient gone(port);
        gone.write("GET /pdf HTTP/1.1\r\nHost: h\r\n\r\n");
        gone.readExactly(100);
    }
    EXPECT_TRUE(waitFor([&] { return !exists(dir + "/tavimo-body-3"); }));
}

TEST_F(HttpLimitsTest, ResponsesUnderWayAreBoundedAndTheRestWaitTheirTurn)
{
    HttpServer::Limits limits;
    limits.workerThreads = 4;
    limits.maxResponses = 2;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    startServer(limits, [&](const HttpRequest& request) {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --running;
        HttpResponse response;
        response.body = request.path;
        return response;
    });
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->write("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(readHttpReply(*clients[std::size_t(i)]).body, "/" + std::to_string(i));
    EXPECT_EQ(most.load(), 2);
}

// A peer that does not read its document holds no turn when the document is a file.
TEST_F(HttpLimitsTest, AStalledReaderOfAFileBodyHoldsNoTurn)
{
    const std::string file = ::testing::TempDir() + "/tavimo-stalled-body";
    HttpServer::Limits limits;
    limits.maxResponses = 1;
    limits.stallTimeout = std::chrono::minutes(10); // the stalled peer stays for the whole test
    startServer(limits, [&](const HttpRequest& request) {
        HttpResponse response;
        if (request.path == "/file") {
            std::ofstream(file, std::ios::binary) << std::string(32 * 1024 * 1024, 'f'); // beyond socket buffers
            response.bodyFile = file;
        } else {
            response.body = "small";
        }
        return response;
    });
    RawClient stalled(port);
    stalled.socket.set_option(asio::socket_base::receive_buffer_size(4096));
    stalled.write("GET /file HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_FALSE(stalled.readHead().empty()); // the body is being written; nothing more is read
    RawClient other(port);
    other.write("GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(readHttpReply(other).body, "small");
    EXPECT_TRUE(exists(file)); // still being sent
}

} // namespace
} // namespace tavimo::net::test
