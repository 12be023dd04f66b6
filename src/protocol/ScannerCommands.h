#pragma once
// "getDevicesList", "selectScanDevice" and "startScan": they drive the scanning frame's
// settings panel exactly as a user would, and run its scan.

#include "protocol/Dispatcher.h"

#include <functional>

namespace tavimo {

class TFrameScaner;

// bringUp: the main window's N1Click.
void addScannerCommands(Dispatcher& dispatcher, TFrameScaner& frame, std::function<void()> bringUp);

} // namespace tavimo
