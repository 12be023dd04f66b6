// Memory of a page list of 100 A4 colour pages at 300 dpi, against the bare bitmap bytes; and
// the same list after every page's JPEG form was read (the form is kept with the page).

#include "output/JpegForm.h"
#include "session/PageList.h"

#include <QCoreApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

using namespace tavimo;

namespace {

// Returns the number that follows `field` in /proc/self/status (Linux reports these in kB),
// parsing from just after the prefix so std::stol skips the spaces and stops at " kB".
long residentKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    // Falls through to 0 when the field is absent or the file cannot be opened, so the differences
    // below become meaningless rather than failing.
    return 0;
}

// 2480 x 3508 is A4 at 300 dpi; three bytes per pixel give 7440 bytes a row and 26,099,520 bytes a
// page, about 24.9 MiB, so 100 pages are about 2489 MiB of bitmaps.
QImage a4Page(int n)
{
    QImage image(2480, 3508, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 6));
    for (int y = 200; y < 3300; y += 60)
        p.drawLine(200, y, 2280 - (y * 7 + n * 13) % 900, y);
    p.fillRect(300, 300, 400 + n, 400, QColor(200, 30, 30));
    return image;
}

void PageListOfHundredA4ColourPages(benchmark::State& state)
{
    for (auto _ : state) {
        const long before = residentKiB("VmRSS:");
        PageList list;
        const QImage one = a4Page(0);
        for (int n = 0; n < 100; ++n)
            list.append(Page::create(a4Page(n)));
        // Resident growth since `before`, which also takes in `one` and anything else allocated
        // meanwhile.
        const long held = residentKiB("VmRSS:") - before;
        for (int n = 0; n < 100; ++n)
            benchmark::DoNotOptimize(pageJpegForm(*list.at(n)));
        // Measured from the same baseline, so it includes `held` plus the JPEG forms kept with the
        // pages.
        const long withForms = residentKiB("VmRSS:") - before;
        const double bitmapKiB = 100.0 * double(one.sizeInBytes()) / 1024.0;
        state.counters["list_MiB"] = double(held) / 1024.0;
        state.counters["bitmaps_MiB"] = bitmapKiB / 1024.0;
        state.counters["ratio_list_to_bitmaps"] = double(held) / bitmapKiB;
        state.counters["ratio_with_jpeg_forms"] = double(withForms) / bitmapKiB;
        // VmHWM is the process's peak resident size so far, not only this list's.
        state.counters["peak_MiB"] = double(residentKiB("VmHWM:")) / 1024.0;
    }
}
BENCHMARK(PageListOfHundredA4ColourPages)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
