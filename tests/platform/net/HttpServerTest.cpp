#include "NetTestSupport.h"

#include "platform/net/HttpServer.h"
#include "platform/net/NetworkThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tavimo::net::test {
namespace {

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override { net.start(); }
    // The server is destroyed before net.stop(), since the server was built on that NetworkThread.
    void TearDown() override
    {
        server.reset();
        net.stop();
    }

    void startServer(HttpServer::Handler handler)
    {
        server = std::make_unique<HttpServer>(net);
        server->handler = std::move(handler);
        server->addBinding("127.0.0.1", 0);
        server->start();
        // Port 0 lets the system choose a free port; at(0) throws if no binding was made.
        port = server->boundPorts().at(0);
    }

    NetworkThread net;
    std::unique_ptr<HttpServer> server;
    std::uint16_t port = 0;
};

HttpResponse documentResponse()
{
    HttpResponse response;
    response.contentType = "application/pdf";
    response.extraHeaders = {{"Access-Control-Allow-Origin", "*"},
                             {"Access-Control-Allow-Headers", "*"},
                             {"Access-Control-Allow-Method", "*"}};
    // The explicit length 19 keeps the zero byte, so the expected "Content-Length: 19" counts the
    // bytes rather than a C string.
    response.body = std::string("%PDF-1.4\n\0\xFF binary", 19);
    return response;
}

TEST_F(HttpServerTest, WritesTheHeaderBlockExactlyAsGiven)
{
    startServer([](const HttpRequest&) { return documentResponse(); });
    RawClient client(port);
    client.write("GET /pdf?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    HttpReply reply = readHttpReply(client);
    // Content-Type and Content-Length come first. The extra headers follow in the given order,
    // written as name:value with no space after the colon.
    EXPECT_EQ(reply.head,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: application/pdf\r\n"
              "Content-Length: 19\r\n"
              "Access-Control-Allow-Origin:*\r\n"
              "Access-Control-Allow-Headers:*\r\n"
              "Access-Control-Allow-Method:*\r\n"
              "\r\n");
    EXPECT_EQ(reply.body, documentResponse().body);
}

TEST_F(HttpServerTest, WithoutHandlerEveryRequestGetsAnEmpty200)
{
    startServer(nullptr);
    RawClient client(port);
    client.write("GET /pdf HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // The request's Connection: close appears in the reply and the server then closes, which is
    // what lets readToEnd return.
    EXPECT_EQ(client.readToEnd(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST_F(HttpServerTest, AThrowingHandlerGives500WithItsMessage)
{
    startServer([](const HttpRequest& request) -> HttpResponse {
        if (request.path == "/pdf")
            throw std::runtime_error("page 3 cannot be encoded");
        return {};
    });
    RawClient client(port);
    client.write("GET /pdf HTTP/1.1\r\nHost: h\r\n\r\n");
    HttpReply reply = readHttpReply(client);
    EXPECT_EQ(reply.head.substr(0, 13), "HTTP/1.1 500 ");
    EXPECT_EQ(reply.body, "page 3 cannot be encoded");
    // The connection stays usable.
    client.write("GET /other HTTP/1.1\r\nHost: h\r\n\r\n");
    // A second request on the same socket still gets a 200 after the 500.
    EXPECT_EQ(readHttpReply(client).head.substr(0, 12), "HTTP/1.1 200");
}

TEST_F(HttpServerTest, EveryMethodReachesTheHandlerOffTheNetworkThread)
{
    std::mutex mutex;
    std::vector<HttpRequest> seen;
    std::atomic<bool> offNetworkThread{true};
    startServer([&](const HttpRequest& request) {
        // Once any call runs on the network thread, the flag stays false for good.
        offNetworkThread = offNetworkThread && !net.isCurrentThread();
        // A lock guards the shared vector because handler calls may run on different threads.
        std::lock_guard lock(mutex);
        seen.push_back(request);
        HttpResponse response;
        response.body = request.method + " " + request.path;
        return response;
    });
    RawClient client(port); // one kept-alive connection
    // The 5 body bytes must be consumed with the request, or the following OPTIONS request on this
    // connection would not parse from its start.
    client.write("POST /tiff?id=7 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nabcde");
    EXPECT_EQ(readHttpReply(client).body, "POST /tiff");
    client.write("OPTIONS /tiff HTTP/1.1\r\nHost: h\r\nOrigin: http://x\r\n\r\n");
    EXPECT_EQ(readHttpReply(client).body, "OPTIONS /tiff");
    client.write("GET /PDF/ HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(readHttpReply(client).body, "GET /PDF/");

    ASSERT_EQ(seen.size(), 3u);
    // target keeps the query string while path drops it. The third request shows path keeps its
    // case and trailing slash.
    EXPECT_EQ(seen[0].target, "/tiff?id=7");
    EXPECT_EQ(seen[0].path, "/tiff");
    EXPECT_TRUE(offNetworkThread);
}

TEST_F(HttpServerTest, ASlowHandlerDoesNotHoldBackOtherConnections)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The shared_future is captured by copy, and only /slow blocks on it until
    // release.set_value().
    startServer([released](const HttpRequest& request) {
        if (request.path == "/slow")
            released.wait();
        HttpResponse response;
        response.body = request.path;
        return response;
    });
    RawClient slow(port);
    slow.write("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    RawClient quick(port);
    quick.write("GET /quick HTTP/1.1\r\nHost: h\r\n\r\n");
    // /quick is answered while /slow is still blocked in its handler. If handlers were serialised,
    // this read would hang.
    EXPECT_EQ(readHttpReply(quick).body, "/quick");
    release.set_value();
    EXPECT_EQ(readHttpReply(slow).body, "/slow");
}

TEST_F(HttpServerTest, EmptyBodyHasLengthZeroAndBadRequestsAreAnsweredThenClosed)
{
    startServer([](const HttpRequest&) {
        HttpResponse response = documentResponse();
        response.body.clear();
        // The header value contains CR LF; the reply must not contain "Evil" anywhere.
        response.extraHeaders.push_back({"X-Injected", "a\r\nEvil: 1"});
        return response;
    });
    {
        RawClient client(port);
        // An HTTP/1.0 request without keep-alive makes the server close after replying. With an
        // empty body, the stream then ends on the blank line.
        client.write("GET /pdf HTTP/1.0\r\n\r\n");
        const std::string all = client.readToEnd();
        EXPECT_NE(all.find("\r\nContent-Length: 0\r\n"), std::string::npos);
        EXPECT_EQ(all.find("Evil"), std::string::npos);
        EXPECT_EQ(all.substr(all.size() - 4), "\r\n\r\n");
    }
    {
        RawClient client(port);
        // A request target of 16 KiB draws a 431 reply.
        client.write("GET /" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(client.readToEnd().substr(0, 13), "HTTP/1.1 431 "); // then closed
    }
    {
        RawClient client(port);
        client.write("NOT HTTP AT ALL\r\n\r\n");
        EXPECT_EQ(client.readToEnd().substr(0, 13), "HTTP/1.1 400 ");
    }
}

TEST_F(HttpServerTest, StopClosesConnectionsAndBindFailsOnATakenPort)
{
    startServer(nullptr);
    RawClient client(port);
    client.write("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    readHttpReply(client);
    // The kept-alive connection has already had its reply consumed, so after stop() only
    // end-of-stream remains.
    server->stop();
    EXPECT_FALSE(server->active());
    EXPECT_EQ(client.readToEnd(), "");

    asio::io_context io;
    tcp::acceptor other(io, local(0));
    HttpServer second(net);
    second.addBinding("127.0.0.1", other.local_endpoint().port());
    EXPECT_THROW(second.start(), std::runtime_error);
    EXPECT_FALSE(second.active());
}

} // namespace
} // namespace tavimo::net::test
