// Feeds arbitrary bytes to the document listener over a real loopback connection: the request
// parser, keep-alive, the answers to malformed requests and the body slices. Nothing may crash,
// and every answer must start with a status line.

#include "platform/net/HttpServer.h"
#include "platform/net/NetworkThread.h"

#include "LoopbackClient.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace tavimo::net;

namespace {

struct Target {
    NetworkThread net;
    std::unique_ptr<HttpServer> server;
    std::uint16_t port = 0;

    Target()
    {
        net.start();
        HttpServer::Limits limits;
        limits.maxHeaderBytes = 1024;
        limits.maxBodyBytes = 1024;
        server = std::make_unique<HttpServer>(net, limits);
        server->handler = [](const HttpRequest& request) {
            HttpResponse response;
            response.contentType = "application/pdf";
            response.extraHeaders = {{"Access-Control-Allow-Origin", "*"}, {request.method, request.path}};
            response.body = request.target;
            return response;
        };
        server->addBinding("127.0.0.1", 0);
        server->start();
        port = server->boundPorts().at(0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Target listener;
    const std::string answer =
        fuzzing::exchange(listener.port, {reinterpret_cast<const char*>(data), size});
    if (!answer.empty() && answer.rfind("HTTP/1.1 ", 0) != 0)
        std::abort();
    return 0;
}
