// The editing tools on an A4 page at 300 dpi in colour (2480 x 3508, RGB888), each against a
// reference timed in the same iteration:
//   - the pixel operations and quarter turns against one plain pass that reads every pixel and
//     writes it into a new image (aim: at most 3x; quarter turns at most 2x);
//   - a 7 degree rotation against QImage::transformed with Qt::FastTransformation (aim: 1x).
// Each benchmark reports ratio = operation time / reference time, and ms = operation time, both
// in CPU time of the whole process (all threads: rotation and two-tone share rows between the
// cores, so their wall time is shorter still on an idle machine), which stays steady on a
// loaded machine where wall time does not.

#include "session/ImageOperations.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QTransform>

#include <ctime>
#include <functional>

using namespace tavimo;

namespace {

const QImage& a4Page()
{
    static const QImage page = [] {
        QImage img(2480, 3508, QImage::Format_RGB888);
        quint32 state = 12345;
        for (int y = 0; y < img.height(); ++y) {
            uchar* line = img.scanLine(y);
            for (int x = 0; x < img.width() * 3; ++x) {
                // Paper with print: mostly light, some dark runs.
                state = state * 1664525u + 1013904223u;
                line[x] = uchar(((x / 90 + y / 40) % 7 == 0) ? (state >> 28) * 8 : 200 + (state >> 27));
            }
        }
        return img;
    }();
    return page;
}

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds(const std::function<void()>& work)
{
    const double start = cpuNow();
    work();
    return cpuNow() - start;
}

// The plain pass: every byte read and written into a new image.
QImage plainPass(const QImage& in)
{
    QImage out(in.size(), in.format());
    for (int y = 0; y < in.height(); ++y) {
        const uchar* s = in.constScanLine(y);
        uchar* d = out.scanLine(y);
        for (qsizetype i = 0; i < in.bytesPerLine(); ++i)
            d[i] = uchar(255 - s[i]);
    }
    return out;
}

void compare(benchmark::State& state, const std::function<QImage()>& operation,
             const std::function<QImage()>& reference)
{
    double op = 0, ref = 0;
    for (auto _ : state) {
        ref += seconds([&] { benchmark::DoNotOptimize(reference()); });
        op += seconds([&] { benchmark::DoNotOptimize(operation()); });
    }
    state.counters["ratio"] = op / ref;
    state.counters["ms"] = 1000.0 * op / double(state.iterations());
}

const QColor kBackground(240, 240, 240);
const auto kPlain = [] { return plainPass(a4Page()); };

void BM_QuarterTurn(benchmark::State& s) { compare(s, [] { return imageops::rotate(a4Page(), 270, kBackground); }, kPlain); }
void BM_TwoTone(benchmark::State& s) { compare(s, [] { return imageops::twoTone(a4Page(), {}, Qt::red); }, kPlain); }
void BM_MosaicHalfPage(benchmark::State& s)
{
    const Selection half = Selection::rectangle(QRect(0, 0, 2480, 1754), a4Page().size());
    compare(s, [&] { return imageops::mosaic(a4Page(), half); }, kPlain);
}
void BM_FillOutside(benchmark::State& s)
{
    const Selection box = Selection::rectangle(QRect(300, 400, 1800, 2600), a4Page().size());
    compare(s, [&] { return imageops::fillOutside(a4Page(), box); }, kPlain);
}
void BM_Crop(benchmark::State& s)
{
    const Selection box = Selection::rectangle(QRect(300, 400, 1800, 2600), a4Page().size());
    compare(s, [&] { return imageops::crop(a4Page(), box, kBackground); }, kPlain);
}
void BM_Rotate7(benchmark::State& s)
{
    compare(s, [] { return imageops::rotate(a4Page(), 7, kBackground); },
            [] { return a4Page().transformed(QTransform().rotate(-7), Qt::FastTransformation); });
}

} // namespace

BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoTone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MosaicHalfPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillOutside)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
