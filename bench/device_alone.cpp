// The device alone: reads every page of a virtual scanner profile (A4 colour, 300 dpi, from the
// feeder) on one thread with nothing around it, and prints how long that took. scan_memory.py runs
// it with the same profile as the whole program, so the program's pages/s come out as a ratio
// against what the device can deliver on this machine at this moment.
//
//     device_alone <profile.json> [0|1|2]   →   "<pages> <seconds> <cpu seconds>"
//
// The optional pixel type is the scan's mode: 0 black-and-white, 1 grey, 2 colour (the default).

#include "platform/scanner/ScannerBackend.h"
#include "platform/scanner/VirtualProfile.h"
#include "platform/scanner/VirtualScanner.h"

#include <QCoreApplication>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>

using namespace tavimo;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: device_alone <profile.json> [pixel type]\n");
        return 2;
    }
    const VirtualProfile profile = VirtualProfile::load(QString::fromLocal8Bit(argv[1]));
    if (!profile.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(profile.error));
        return 1;
    }
    VirtualScanner device(profile);
    if (!device.open(0)) {
        std::fprintf(stderr, "the profile has no device\n");
        return 1;
    }
    ScanParameters p;
    p.sourceIndex = 0;
    p.feederEnabled = p.autoFeed = true;
    p.pixelType = argc == 3 ? std::atoi(argv[2]) : 2;
    p.xResolution = p.yResolution = 300;
    device.apply(p);

    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    int pages = 0;
    device.beginBatch();
    while (device.readNext().status == ReadStatus::Page)
        ++pages;
    device.endBatch();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("%d %.3f %.3f\n", pages, seconds, cpu);
    return pages > 0 ? 0 : 1;
}
