#pragma once
// The scanner worker process (tavimo-scanner-worker --scanner-worker <fd>). It owns
// SANE (every driver is loaded here, never in the service) and answers the service's requests
// over the socket it was given (see WorkerProtocol.h). The service's first message hands it the
// shared memory its pages go through; without it the worker ends at once.
//
// One thread reads the socket: a cancel is handed to the device at once, every other request
// waits in order for the main thread, which makes all the other SANE calls. The process ends
// when the service closes its end, and is killed with the service (PR_SET_PDEATHSIG).

namespace tavimo {

// The argument that selects the worker mode; the file descriptor follows it.
inline constexpr const char* kScannerWorkerArgument = "--scanner-worker";

// Runs the worker on fd until the service goes away; returns the process's exit code.
int runScannerWorker(int fd);

} // namespace tavimo
