#pragma once
// The command that edits a page: "rotateImage".

#include "protocol/Dispatcher.h"

#include <functional>

namespace tavimo {

class ScanSession;

// What the command needs of the window: show a page in the viewer, and turn the page shown
// (counter-clockwise degrees) and store it over the selected page.
struct EditControl {
    std::function<void(int index)> showPage;
    std::function<void(int angle)> rotateSelected;
};

void addEditCommands(Dispatcher& dispatcher, ScanSession& session, EditControl control);

} // namespace tavimo
