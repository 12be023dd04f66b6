// tavimo-scanner-worker: the process in which the service runs the scanner drivers (SANE), so
// that a driver that hangs or crashes never takes the service with it. Started by the service
// only, as `tavimo-scanner-worker --scanner-worker <fd>`.

#include "platform/scanner/ScannerWorker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc != 3 || std::strcmp(argv[1], tavimo::kScannerWorkerArgument) != 0) {
        std::fputs("tavimo-scanner-worker is started by tavimo, not by hand.\n", stderr);
        return 2;
    }
    return tavimo::runScannerWorker(std::atoi(argv[2]));
}
