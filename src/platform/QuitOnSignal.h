#pragma once
// Ends the event loop cleanly on SIGTERM, SIGINT and SIGHUP (session end, Ctrl+C), so the
// listeners are stopped and the device is closed as on the tray menu's exit.

namespace tavimo {
void quitOnTerminationSignals();
}
