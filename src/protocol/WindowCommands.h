#pragma once
// "focus", "hidden" and "setUploadButtonVisible": the commands that show or hide the window
// and its upload button. "focus" answers whether a window came up.

#include "protocol/Dispatcher.h"

#include <functional>

namespace tavimo {

struct WindowControl {
    std::function<bool()> bringUp;                 // show, maximise, bring to the front; false: no window
    std::function<void()> hide;
    std::function<void(bool)> setUploadButtonVisible;
};

void addWindowCommands(Dispatcher& dispatcher, WindowControl control);

// Writes the message once in the compact form and sends the same text to every connection
// open at the moment of the call. A connection that has closed meanwhile is skipped.
void broadcastTo(const std::vector<ConnectionId>& connections, const Reply& message,
                 const Dispatcher::Sender& send);
// The same with a message already written.
void broadcastTo(const std::vector<ConnectionId>& connections, std::string text, const Dispatcher::Sender& send);

} // namespace tavimo
