// Feeds arbitrary bytes to the WebSocket listener over a real loopback connection, after an RFC
// 6455 handshake, after a Hixie-76 handshake, or as they are (the HTTP request of the
// handshake). The first byte picks the way. Every message is echoed back, so both directions
// of the sessions run. Nothing may crash and the listener must go on serving.

#include "platform/net/NetworkThread.h"
#include "platform/net/WsServer.h"

#include "LoopbackClient.h"

#include <cstdint>
#include <memory>
#include <string>

using namespace tavimo::net;

namespace {

struct Target {
    NetworkThread net;
    std::unique_ptr<WsServer> server;
    std::uint16_t port = 0;

    Target()
    {
        net.start();
        WsServer::Limits limits;
        limits.maxMessageBytes = 1024;
        limits.maxQueuedBytes = 4096;
        limits.maxWaitingMessages = 4;
        server = std::make_unique<WsServer>(net, limits);
        server->onMessage = [this](ConnectionId id, std::string text) {
            server->send(id, text);
            server->messageConsumed(id, text.size());
        };
        server->setJavaScriptClient("// client");
        server->addBinding("127.0.0.1", 0);
        server->start();
        port = server->boundPorts().at(0);
    }
};

const char kRfc[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const char kHixie[] = "GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Protocol: sample\r\n"
                      "Upgrade: WebSocket\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                      "Origin: http://example.com\r\n\r\n^n:ds[4U";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Target listener;
    if (size == 0)
        return 0;
    std::string bytes;
    switch (data[0] % 3) {
    case 0:
        bytes = kRfc;
        break;
    case 1:
        bytes = kHixie;
        break;
    default:
        break;
    }
    bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Whatever comes back, until the server closes (our half-close ends every session).
    fuzzing::exchange(listener.port, bytes);
    return 0;
}
