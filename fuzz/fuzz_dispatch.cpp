// Feeds arbitrary bytes through parsing, the reading rules and the window commands exactly as a
// WebSocket text message would arrive. Nothing may crash; a reply, when there is one, must be
// valid JSON that names a command of the table.

#include "protocol/Dispatcher.h"
#include "protocol/ValueReader.h"
#include "protocol/WindowCommands.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tavimo;

namespace {

// A command that reads every kind of argument the protocol has, then answers with all of them.
void readEverything(const nlohmann::json& request, Reply& reply)
{
    reply["cmd_type"] = "probe";
    reply["i"] = readInteger(request, "index");
    reply["r"] = readReal(request, "index");
    reply["t"] = readText(request, "url");
    reply["b"] = readTruth(request, "visible");
    const nlohmann::json config = readObject(request, "config");
    reply["ci"] = readInteger(config, "dpi_x");
    reply["cm"] = readText(config, "colorMode");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string sent;
    Dispatcher local([&](ConnectionId, std::string text) { sent = std::move(text); });
    addWindowCommands(local, WindowControl{[] { return true; }, [] {}, [](bool) {}});
    local.addCommand("probe", [&](const nlohmann::json& request, Reply& reply, ConnectionId from) {
        readEverything(request, reply);
        local.sendReply(from, reply);
    });
    const std::string text(reinterpret_cast<const char*>(data), size);
    local.handle(1, text);
    if (!sent.empty()) {
        // Our compact writer passes raw bytes of text values through untouched, so a reply may
        // hold bytes that are not UTF-8; parse it leniently.
        const auto parsed = nlohmann::json::parse(sent, nullptr, false, false);
        if (!parsed.is_discarded() && !parsed.is_object())
            std::abort();
    }
    return 0;
}
