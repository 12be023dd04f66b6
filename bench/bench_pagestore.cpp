// How a page bitmap is best kept on disk: the A4 colour 300 dpi page written and read back raw,
// through zlib level 1, and as PNG (Qt's writer at zlib level 1), against a plain memory
// copy of the same bytes. Two pages: the virtual scanner's (clean white paper) and the same page
// with sensor noise of +-4 levels, as a real scan has.

#include "platform/scanner/VirtualPageRenderer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

using namespace tavimo;

namespace {

QImage page(bool noisy)
{
    VirtualPageRenderer::Layout layout;
    layout.width = 2480;
    layout.height = 3508;
    layout.number = 7;
    QImage image = VirtualPageRenderer::render(layout);
    if (noisy) {
        quint32 x = 12345;
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int i = 0; i < image.width() * 3; ++i) {
                // Each step takes the top 3 bits (0..7) and subtracts 4, giving -4..+3; the fixed
                // seed makes the same noise on every run.
                x = x * 1664525u + 1013904223u;
                row[i] = uchar(std::clamp(int(row[i]) + int(x >> 29) - 4, 0, 255));
            }
        }
    }
    return image;
}

// Created once on first call, with the X's replaced by unique characters, and shared by every run
// so they all write the same path.
QTemporaryDir& folder()
{
    static QTemporaryDir dir(QDir::homePath() + QStringLiteral("/.cache/bench-pagestore-XXXXXX"));
    return dir;
}

void writeBytes(const std::string& path, const char* data, std::size_t size)
{
    std::ofstream(path, std::ios::binary).write(data, std::streamsize(size));
}

// Reads exactly `size` bytes; if the file is shorter, the rest stays zero.
std::string readBytes(const std::string& path, std::size_t size)
{
    std::string out(size, '\0');
    std::ifstream(path, std::ios::binary).read(out.data(), std::streamsize(size));
    return out;
}

// The values are the first benchmark argument, so their order must match the ArgsProduct list.
enum Way { MemoryCopy, Raw, Zlib1, Png };

void Store(benchmark::State& state)
{
    const Way way = Way(state.range(0));
    const bool noisy = state.range(1) != 0;
    const QImage image = page(noisy);
    const std::string path = folder().filePath(QStringLiteral("page")).toStdString();
    const std::size_t raw = std::size_t(image.sizeInBytes());
    // Stays the raw size for MemoryCopy and Raw, which store the bytes as they are.
    std::size_t stored = raw;
    for (auto _ : state) {
        switch (way) {
        case MemoryCopy: {
            std::string copy(reinterpret_cast<const char*>(image.constBits()), raw);
            benchmark::DoNotOptimize(copy.data());
            break;
        }
        case Raw:
            writeBytes(path, reinterpret_cast<const char*>(image.constBits()), raw);
            benchmark::DoNotOptimize(readBytes(path, raw));
            break;
        case Zlib1: {
            // compressBound is the worst case for the input; compress2 then shrinks `size` to the
            // length it actually wrote, which is what gets stored and read back.
            uLongf size = compressBound(uLong(raw));
            std::string packed(size, '\0');
            compress2(reinterpret_cast<Bytef*>(packed.data()), &size, image.constBits(), uLong(raw), 1);
            writeBytes(path, packed.data(), size);
            const std::string back = readBytes(path, size);
            std::string out(raw, '\0');
            uLongf outSize = uLong(raw);
            uncompress(reinterpret_cast<Bytef*>(out.data()), &outSize, reinterpret_cast<const Bytef*>(back.data()),
                       uLong(size));
            stored = size;
            break;
        }
        case Png: {
            QImageWriter writer(QString::fromStdString(path), "png");
            writer.setQuality(80);   // Qt maps PNG quality 80 to zlib level 1
            writer.write(image);
            benchmark::DoNotOptimize(QImage(QString::fromStdString(path)));
            // The on-disk size of the PNG, which the ratio below compares with the raw bitmap.
            stored = std::size_t(QFileInfo(QString::fromStdString(path)).size());
            break;
        }
        }
    }
    state.counters["stored_MiB"] = double(stored) / 1048576.0;
    state.counters["ratio_to_raw_size"] = double(stored) / double(raw);
}
// Four ways times two pages give eight runs, each repeated for at least one second.
BENCHMARK(Store)
    ->ArgsProduct({{MemoryCopy, Raw, Zlib1, Png}, {0, 1}})
    ->ArgNames({"way", "noisy"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
