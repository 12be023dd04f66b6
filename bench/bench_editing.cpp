// The editing tools on an A4 page at 300 dpi in colour (2480 x 3508, RGB888), each against the
// fastest plain way to do the same amount of work, timed in the same iteration:
//   - every operation against a tight pass that reads each byte and writes a new image (the row
//     length read once, so the compiler makes it a vector loop) and against QImage::copy (one
//     memcpy of the bitmap); the pixel operations (two-tone, mosaic, fill, crop) aim at most 3x
//     the tight pass;
//   - quarter turns against Qt's own QImage::transformed by the same quarter (aim: 1x);
//   - a 7 degree rotation against QImage::transformed with Qt::FastTransformation (aim: 1x).
// Counters: ratio = operation / its main reference (named in the label), vs_tight and vs_copy
// against those two, ms = the operation's time. All in CPU time of the whole process (rotation
// and two-tone share rows between the cores), which stays steady on a loaded machine where wall
// time does not.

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

// The tight pass: every byte read and written into a new image, the row length read once.
QImage tightPass(const QImage& in)
{
    QImage out(in.size(), in.format());
    const qsizetype rowBytes = in.bytesPerLine();
    const int rows = in.height();
    const uchar* s = in.constBits();
    uchar* d = out.bits();
    for (int y = 0; y < rows; ++y, s += rowBytes, d += rowBytes)
        for (qsizetype i = 0; i < rowBytes; ++i)
            d[i] = uchar(255 - s[i]);
    return out;
}

struct Reference {
    const char* name;
    std::function<QImage()> work;
};

// Times the operation and, in the same iteration, the tight pass, the copy and (when given) the
// operation's own reference.
void compare(benchmark::State& state, const std::function<QImage()>& operation, const Reference& own = {})
{
    const auto tight = [] { return tightPass(a4Page()); };
    const auto copy = [] { return a4Page().copy(); };
    double op = 0, tightTime = 0, copyTime = 0, ownTime = 0;
    for (auto _ : state) {
        tightTime += seconds([&] { benchmark::DoNotOptimize(tight()); });
        copyTime += seconds([&] { benchmark::DoNotOptimize(copy()); });
        if (own.work)
            ownTime += seconds([&] { benchmark::DoNotOptimize(own.work()); });
        op += seconds([&] { benchmark::DoNotOptimize(operation()); });
    }
    state.counters["ratio"] = op / (own.work ? ownTime : tightTime);
    state.counters["vs_tight"] = op / tightTime;
    state.counters["vs_copy"] = op / copyTime;
    state.counters["ms"] = 1000.0 * op / double(state.iterations());
    state.counters["ref_ms"] = 1000.0 * (own.work ? ownTime : tightTime) / double(state.iterations());
    state.SetLabel(own.work ? own.name : "tight pass");
}

const QColor kBackground(240, 240, 240);
void BM_QuarterTurn(benchmark::State& s)
{
    compare(s, [] { return imageops::rotate(a4Page(), 270, kBackground); },
            {"Qt transformed", [] { return a4Page().transformed(QTransform().rotate(-270)); }});
}
void BM_TwoTone(benchmark::State& s) { compare(s, [] { return imageops::twoTone(a4Page(), {}, Qt::red); }); }
void BM_MosaicHalfPage(benchmark::State& s)
{
    const Selection half = Selection::rectangle(QRect(0, 0, 2480, 1754), a4Page().size());
    compare(s, [&] { return imageops::mosaic(a4Page(), half); });
}
void BM_FillOutside(benchmark::State& s)
{
    const Selection box = Selection::rectangle(QRect(300, 400, 1800, 2600), a4Page().size());
    compare(s, [&] { return imageops::fillOutside(a4Page(), box); });
}
void BM_Crop(benchmark::State& s)
{
    const Selection box = Selection::rectangle(QRect(300, 400, 1800, 2600), a4Page().size());
    compare(s, [&] { return imageops::crop(a4Page(), box, kBackground); },
            {"QImage::copy of the box", [&] { return a4Page().copy(box.box); }});
}
void BM_Rotate7(benchmark::State& s)
{
    compare(s, [] { return imageops::rotate(a4Page(), 7, kBackground); },
            {"Qt fast transform",
             [] { return a4Page().transformed(QTransform().rotate(-7), Qt::FastTransformation); }});
}

} // namespace

BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoTone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MosaicHalfPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillOutside)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
