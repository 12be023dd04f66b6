// Page cleaning on an A4 page at 300 dpi in colour (2480 x 3508, the realistic scanned page),
// each step against the same page's JPEG encode at quality 90 timed in the same iteration (the
// encode every scanned page gets for its push). Aim: the three steps together at most 1x.
//   - deskew: finding the skew of a straight page (nothing to turn: the common case), and of a
//     page turned by 2 degrees including the turn;
//   - border: finding the sheet on the page as scanned (no backing), and cutting a sheet laid on
//     a dark backing 10 mm wide;
//   - blank: the blank-page measure;
//   - all: the cleaning stage with the three steps, as the scan path runs it (one read of the
//     page for all three; a new page made when it changed), on the straight and on the 2 degree
//     page, and on a sheet turned by 2 degrees on a dark backing.
// ratio = step time / encode time; ms = step time; both in CPU time of the calling thread.

#include "RealisticPage.h"
#include "output/JpegEncoder.h"
#include "processing/BlankPage.h"
#include "processing/BorderCrop.h"
#include "processing/Deskew.h"
#include "processing/PageCleaning.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>

#include <functional>

using namespace tavimo;

namespace {

constexpr int kDpi = 300;

const QImage& page()
{
    static const QImage image = bench::realisticPage(1);
    return image;
}

const QImage& turnedPage()
{
    static const QImage image = [] {
        QImage out(page().size(), QImage::Format_RGB888);
        out.fill(Qt::white);
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(out.width() / 2.0, out.height() / 2.0);
        painter.rotate(2);
        painter.translate(-out.width() / 2.0, -out.height() / 2.0);
        painter.drawImage(0, 0, page());
        return out;
    }();
    return image;
}

const QImage& borderedPage()
{
    static const QImage image = [] {
        const int border = 118;   // 10 mm
        QImage out(page().width() + 2 * border, page().height() + 2 * border, QImage::Format_RGB888);
        out.fill(QColor(38, 38, 40));
        QPainter painter(&out);
        painter.drawImage(border, border, page());
        return out;
    }();
    return image;
}

// The sheet turned by 2 degrees on a dark backing 10 mm around it, as a feeder without deskew
// or cropping gives it.
const QImage& crookedPage()
{
    static const QImage image = [] {
        const int border = 118;   // 10 mm
        QImage out(page().width() + 2 * border, page().height() + 2 * border, QImage::Format_RGB888);
        out.fill(QColor(38, 38, 40));
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(out.width() / 2.0, out.height() / 2.0);
        painter.rotate(2);
        painter.translate(-page().width() / 2.0, -page().height() / 2.0);
        painter.drawImage(0, 0, page());
        return out;
    }();
    return image;
}

double seconds(const std::function<void()>& work)
{
    const double start = bench::cpuNow();
    work();
    return bench::cpuNow() - start;
}

void compare(benchmark::State& state, const std::function<void()>& step)
{
    JpegSettings settings;
    settings.quality = 90;
    double op = 0, ref = 0;
    for (auto _ : state) {
        ref += seconds([&] { benchmark::DoNotOptimize(encodeJpeg(page(), settings)); });
        op += seconds(step);
    }
    state.counters["ratio"] = op / ref;
    state.counters["ms"] = 1000.0 * op / double(state.iterations());
}

void BM_DeskewStraight(benchmark::State& state)
{
    compare(state, [] { benchmark::DoNotOptimize(deskewImage(page(), kDpi)); });
}

void BM_DeskewTurned2Degrees(benchmark::State& state)
{
    compare(state, [] { benchmark::DoNotOptimize(deskewImage(turnedPage(), kDpi)); });
}

void BM_BorderFindOnPage(benchmark::State& state)
{
    compare(state, [] { benchmark::DoNotOptimize(cropBorderImage(page(), kDpi)); });
}

void BM_BorderCutFromBacking(benchmark::State& state)
{
    compare(state, [] { benchmark::DoNotOptimize(cropBorderImage(borderedPage(), kDpi)); });
}

void BM_Blank(benchmark::State& state)
{
    compare(state, [] { benchmark::DoNotOptimize(measureBlank(page(), kDpi)); });
}

// The cleaning stage as the scan path runs it (one read of the page for the three steps).
void allThree(benchmark::State& state, const QImage& image)
{
    const PagePtr scanned = Page::create(image, kDpi, kDpi);
    compare(state, [&] { benchmark::DoNotOptimize(cleanPage(scanned, CleaningSteps{true, true, true})); });
}

void BM_AllThree(benchmark::State& state)
{
    allThree(state, page());
}

void BM_AllThreeTurned2Degrees(benchmark::State& state)
{
    allThree(state, turnedPage());
}

void BM_AllThreeCrooked(benchmark::State& state)
{
    allThree(state, crookedPage());
}

} // namespace

BENCHMARK(BM_DeskewStraight)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_DeskewTurned2Degrees)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_BorderFindOnPage)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_BorderCutFromBacking)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_Blank)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_AllThree)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_AllThreeTurned2Degrees)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_AllThreeCrooked)->Unit(benchmark::kMillisecond)->Iterations(4);

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);   // fonts for the page's text
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
