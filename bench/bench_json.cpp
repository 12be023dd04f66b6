// Writing a large reply in the compact form, against a plain copy of the same bytes.
//
// The reply holds 100 texts of 1 MiB each, base64-like with a CR LF after every 76 characters
// (the form of every page text), so the writer meets an escape every 78 bytes. The reference is
// a memcpy of every text into a string sized beforehand. Both write into buffers that are reused
// from one iteration to the next, so page faults of fresh memory stay out of the comparison;
// the *Fresh pair includes allocating the output each time.
//
// BM_CompactVsCopy times both in the same iteration (thread CPU time) and reports
//   ratio      = time of the compact writer / time of the plain copy (aim: below 1.5)
//   write_GBps, copy_GBps = bytes of text per second (1e9 bytes)

#include "protocol/Dispatcher.h"
#include "protocol/JsonWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <ctime>
#include <vector>

using JsonObject = tavimo::Reply;

namespace {

constexpr size_t kTexts = 100;
constexpr size_t kTextSize = 1 << 20;

std::string base64LikeText(unsigned seed)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(kTextSize);
    unsigned state = seed * 2654435761u + 1;
    size_t column = 0;
    while (text.size() < kTextSize) {
        if (column == 76) {
            text += "\r\n";
            column = 0;
            continue;
        }
        state = state * 1664525u + 1013904223u;
        text += alphabet[(state >> 24) & 63];
        ++column;
    }
    text.resize(kTextSize);
    return text;
}

struct Fixture {
    JsonObject reply;
    std::vector<const std::string*> texts;
    size_t textBytes = 0;

    Fixture()
    {
        reply["cmd_type"] = "getAllImage";
        reply["imageCount"] = kTexts;
        reply["currentSelected"] = 0;
        JsonObject& images = reply["images"] = JsonObject::array();
        for (size_t i = 0; i < kTexts; ++i)
            images.push_back(base64LikeText(static_cast<unsigned>(i)));
        for (const JsonObject& image : images) {
            texts.push_back(&image.get_ref<const std::string&>());
            textBytes += kTextSize;
        }
    }
};

const Fixture& fixture()
{
    static const Fixture instance;
    return instance;
}

void copyTexts(const Fixture& f, std::string& out)
{
    char* d = out.data();
    for (const std::string* text : f.texts) {
        std::memcpy(d, text->data(), text->size());
        d += text->size();
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
}

void BM_PlainCopy(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::string out(f.textBytes, '\0');
    for (auto _ : state)
        copyTexts(f, out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.textBytes));
}

void BM_WriteCompact(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::string out;
    for (auto _ : state) {
        out.clear();
        tavimo::writeCompact(f.reply, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.textBytes));
}

void BM_PlainCopyFresh(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::string out;
        out.reserve(f.textBytes);
        for (const std::string* text : f.texts)
            out.append(*text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.textBytes));
}

void BM_WriteCompactFresh(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::string out = tavimo::toCompact(f.reply);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.textBytes));
}

// Time spent by this thread; unlike the wall clock it does not count the time other processes
// on a busy machine hold the processor.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_CompactVsCopy(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::string copy(f.textBytes, '\0');
    std::string written;
    tavimo::writeCompact(f.reply, written); // warm both buffers
    copyTexts(f, copy);
    double copySeconds = 0, writeSeconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        copyTexts(f, copy);
        const double t1 = threadSeconds();
        written.clear();
        tavimo::writeCompact(f.reply, written);
        benchmark::DoNotOptimize(written.data());
        const double t2 = threadSeconds();
        copySeconds += t1 - t0;
        writeSeconds += t2 - t1;
        state.SetIterationTime(t2 - t1);
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(f.textBytes);
    state.counters["ratio"] = writeSeconds / copySeconds;
    state.counters["write_GBps"] = bytes / writeSeconds / 1e9;
    state.counters["copy_GBps"] = bytes / copySeconds / 1e9;
}

} // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompactFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactVsCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
