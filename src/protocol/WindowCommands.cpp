/*
 * Registers the three window commands with the dispatcher and sends one written message to many
 * connections. Each handler holds its own copy of the WindowControl functions, so the caller's
 * struct need not outlive the registration. It captures the dispatcher by reference to send its
 * reply through sendReply.
 */
#include "protocol/WindowCommands.h"

#include "protocol/JsonWriter.h"
#include "protocol/ValueReader.h"

namespace tavimo {

void addWindowCommands(Dispatcher& dispatcher, WindowControl control)
{
    // Sends no reply; the Reply argument is left unused.
    dispatcher.addCommand("setUploadButtonVisible", [control](const nlohmann::json& request, Reply&, ConnectionId) {
        control.setUploadButtonVisible(readTruth(request, "visible"));
    });
    // success carries bringUp's result, so false tells the page that no window could be shown.
    dispatcher.addCommand("focus", [control, &dispatcher](const nlohmann::json&, Reply& reply, ConnectionId from) {
        const bool shown = control.bringUp();
        reply["success"] = shown;
        dispatcher.sendReply(from, reply);
    });
    dispatcher.addCommand("hidden", [control, &dispatcher](const nlohmann::json&, Reply& reply, ConnectionId from) {
        control.hide();
        reply["success"] = true;
        dispatcher.sendReply(from, reply);
    });
}

void broadcastTo(const std::vector<ConnectionId>& connections, const Reply& message,
                 const Dispatcher::Sender& send)
{
    if (connections.empty() || !send)
        return;
    broadcastTo(connections, toCompact(message), send);
}

void broadcastTo(const std::vector<ConnectionId>& connections, std::string text, const Dispatcher::Sender& send)
{
    if (connections.empty() || !send)
        return;
    // Each connection but the last gets a copy of the text; the last takes it by move, saving one
    // copy.
    for (size_t i = 0; i + 1 < connections.size(); ++i)
        send(connections[i], text);
    send(connections.back(), std::move(text));
}

} // namespace tavimo
