// The page file codec on realistic scanned pages (colour, grey, black-and-white), against zlib
// level 1 (raw deflate, as the page files were before) on the same rows in the same iteration:
// size and CPU time of both, and their ratios. Encode and decode are timed separately; CPU time
// of this thread, as the machine is shared.

#include "RealisticPage.h"
#include "page/PageCodec.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include <zlib.h>

using namespace tavimo;

namespace {

QImage page(int mode)
{
    static const QImage colour = bench::realisticPage(1);
    switch (mode) {
    case 1: return colour.convertToFormat(QImage::Format_Grayscale8);
    case 2: return colour.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
    default: return colour;
    }
}

std::string deflateRows(const QImage& image)
{
    z_stream s{};
    deflateInit2(&s, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, uLong(image.sizeInBytes())), '\0');
    s.next_in = const_cast<Bytef*>(image.constBits());
    s.avail_in = uInt(image.sizeInBytes());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

void inflateRows(const std::string& packed, QImage& image)
{
    z_stream s{};
    inflateInit2(&s, -MAX_WBITS);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    s.avail_in = uInt(packed.size());
    s.next_out = image.bits();
    s.avail_out = uInt(image.sizeInBytes());
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
}

// range(0): 0 colour, 1 grey, 2 black-and-white; range(1): 0 encode, 1 decode.
void PageFile(benchmark::State& state)
{
    const QImage image = page(int(state.range(0)));
    const bool decoding = state.range(1) != 0;
    const pagecodec::Encoded encoded = pagecodec::encode(image);
    const std::string file = encoded.empty() ? pagecodec::rowsHeader(image)
            + std::string(reinterpret_cast<const char*>(image.constBits()), std::size_t(image.sizeInBytes()))
                                             : std::string(encoded.data(), encoded.size);
    const std::string deflated = deflateRows(image);
    QImage back(image.size(), image.format());
    back.setColorTable(image.colorTable());
    double ours = 0, zlib = 0;
    for (auto _ : state) {
        double t = bench::cpuNow();
        if (decoding) {
            if (!pagecodec::decode(file.data(), file.size(), back))
                state.SkipWithError("the page did not read back");
        } else {
            benchmark::DoNotOptimize(pagecodec::encode(image));
        }
        ours += bench::cpuNow() - t;
        t = bench::cpuNow();
        if (decoding)
            inflateRows(deflated, back);
        else
            benchmark::DoNotOptimize(deflateRows(image));
        zlib += bench::cpuNow() - t;
    }
    if (decoding && back != image)
        state.SkipWithError("zlib's read-back differs");
    const double n = double(state.iterations());
    state.counters["ms"] = 1000 * ours / n;
    state.counters["zlib1_ms"] = 1000 * zlib / n;
    state.counters["time_vs_zlib1"] = ours / zlib;
    state.counters["size_vs_raw"] = double(file.size()) / double(image.sizeInBytes());
    state.counters["zlib1_size_vs_raw"] = double(deflated.size()) / double(image.sizeInBytes());
}
BENCHMARK(PageFile)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"mode", "decode"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);   // fonts for the page's text
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
