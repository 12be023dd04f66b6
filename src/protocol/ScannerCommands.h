#pragma once
// "getDevicesList", "selectScanDevice" and "startScan": they set the scanning session's options
// as a person would in the settings panel, and run its scan.

#include "protocol/Dispatcher.h"

#include <functional>

namespace tavimo {

class PushQueue;
class ScanSession;

// bringUp: the main window's N1Click. pushes: the queue the scanned pages are pushed through;
// "scanComplete" waits until it has sent every page of the scan.
void addScannerCommands(Dispatcher& dispatcher, ScanSession& session, PushQueue& pushes,
                        std::function<void()> bringUp);

} // namespace tavimo
