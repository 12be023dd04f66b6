#pragma once
// The command that edits a page: "rotateImage". It turns the page through the session's page
// editor, which saves an undo step for the page; no window is needed. Its reply shows the turned
// page: with whenSafe given, it is sent once whenSafe runs its callback (the page list's journal
// holds the change), so that a page a web page has seen is not lost to a kill.

#include "protocol/Dispatcher.h"

#include <functional>

namespace tavimo {

class ScanSession;

using WhenSafe = std::function<void(std::function<void()> then)>;
void addEditCommands(Dispatcher& dispatcher, ScanSession& session, WhenSafe whenSafe = {});

} // namespace tavimo
