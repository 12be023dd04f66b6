// The page journal's cost in a feeder batch at a real feeder's pace (a page every 300 ms): the
// same batch of realistic A4 300 dpi colour pages into a page store, once with the journal and
// once without (the reference, in the same iteration). Figures: the batch's wall time until
// every page is on disk (and, with the journal, journalled) against the reference's; the
// process CPU time the journal adds per page, against the 300 ms of a page; and how long after
// its page a journal entry is on disk.

#include "RealisticPage.h"
#include "page/Page.h"
#include "page/PageJournal.h"
#include "page/PageStore.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

using namespace tavimo;

namespace {

constexpr int kPages = 20;
constexpr auto kFeederPace = std::chrono::milliseconds(300);

double processCpu()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Batch {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double lastEntryLagMs = 0;
};

Batch feederBatch(const std::vector<QImage>& originals, bool journalled)
{
    QTemporaryDir base(QDir::homePath() + QStringLiteral("/.cache/bench-journal-XXXXXX"));
    auto store = PageStore::open(base.path());
    std::unique_ptr<PageJournal> journal = journalled ? std::make_unique<PageJournal>(store) : nullptr;
    std::vector<PagePtr> list;
    const double cpu0 = processCpu();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPages; ++i) {
        std::this_thread::sleep_until(start + i * kFeederPace);
        // A page of its own (the device delivers new rows each time).
        QImage rows = originals[std::size_t(i) % originals.size()].copy();
        list.push_back(Page::create(store, std::move(rows), 300, 300));
        if (journal)
            journal->inserted(i, list.back());
    }
    // The batch ends one feeder step after its last page: what is not on disk by then is late.
    std::this_thread::sleep_until(start + kPages * kFeederPace);
    const auto lastPageDone = std::chrono::steady_clock::now();
    store->flush();
    if (journal && !journal->sync())
        throw std::runtime_error("the journal failed");
    const auto end = std::chrono::steady_clock::now();
    Batch batch;
    batch.wallSeconds = std::chrono::duration<double>(end - start).count();
    batch.cpuSeconds = processCpu() - cpu0;
    batch.lastEntryLagMs = std::chrono::duration<double, std::milli>(end - lastPageDone).count();
    list.clear();
    journal.reset();
    store->close();
    return batch;
}

void FeederBatch(benchmark::State& state)
{
    std::vector<QImage> originals;
    for (int i = 0; i < 3; ++i)
        originals.push_back(bench::realisticPage(i + 1));
    double wall = 0, plainWall = 0, cpu = 0, plainCpu = 0, lag = 0;
    for (auto _ : state) {
        const Batch plain = feederBatch(originals, false);
        const Batch withJournal = feederBatch(originals, true);
        plainWall += plain.wallSeconds;
        plainCpu += plain.cpuSeconds;
        wall += withJournal.wallSeconds;
        cpu += withJournal.cpuSeconds;
        lag = std::max(lag, withJournal.lastEntryLagMs);
    }
    const double pageSeconds = std::chrono::duration<double>(kFeederPace).count();
    const double journalCpuPerPage = std::max(0.0, cpu - plainCpu) / double(state.iterations()) / kPages;
    state.counters["batch_vs_plain"] = wall / plainWall;
    state.counters["journal_cpu_ms_per_page"] = 1000 * journalCpuPerPage;
    state.counters["journal_cpu_vs_page_time"] = journalCpuPerPage / pageSeconds;
    state.counters["end_lag_ms"] = lag;
}
BENCHMARK(FeederBatch)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);   // fonts for the page's text
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
