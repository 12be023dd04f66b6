#pragma once
// Ends the program cleanly on SIGTERM, SIGINT and SIGHUP (session end, Ctrl+C), so the
// listeners are stopped and the device is closed as on the tray menu's exit.

#include <functional>

namespace tavimo {
// `quit` runs on the main thread when a signal arrives; by default it leaves every running
// event loop (QCoreApplication::exit), nested ones included, so an open modal dialog cannot
// hold the program.
void quitOnTerminationSignals(std::function<void()> quit = {});
}
