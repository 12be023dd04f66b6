#pragma once
// The command that edits a page: "rotateImage". It turns the page through the session's page
// editor, which saves an undo step for the page; no window is needed.

#include "protocol/Dispatcher.h"

namespace tavimo {

class ScanSession;

void addEditCommands(Dispatcher& dispatcher, ScanSession& session);

} // namespace tavimo
