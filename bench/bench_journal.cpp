// The page journal's cost in a feeder batch at a real feeder's pace (a page every 300 ms): the
// same batch of realistic A4 300 dpi colour pages into a page store, once with the journal and
// once without (the reference, in the same iteration). Each page's file is written by the store
// first (as it is anyway), then the journal's own part: flushing that file and the folder to the
// disk, appending the entry and flushing it. Figures: the CPU time of the journal's thread per
// page against the 300 ms of a page (its cost; the aim: at most 2 %); the wall time until a page
// is journalled (mostly waiting for the disk to take the page file, which it writes anyway: the
// latency of safety, not a cost to the batch, as the journal runs beside the scan); and the whole
// batch's wall time against the reference's (here the journal is waited for after each page, so
// this is an upper bound).

#include "RealisticPage.h"
#include "page/Page.h"
#include "page/PageJournal.h"
#include "page/PageStore.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>
#include <thread>
#include <vector>

using namespace tavimo;

namespace {

constexpr int kPages = 20;
constexpr auto kFeederPace = std::chrono::milliseconds(300);

// CPU seconds of this process's thread named name (user and system), 0 when there is none.
double threadCpu(const std::string& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream comm(tasks.filePath(task + QStringLiteral("/comm")).toStdString());
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        std::ifstream stat(tasks.filePath(task + QStringLiteral("/stat")).toStdString());
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the name in parentheses: state is the 3rd field, utime the 14th, stime the 15th.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                ticks += std::stod(field);
        return ticks / double(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

struct Batch {
    double wallSeconds = 0;
    double journalCpuSeconds = 0;   // the journal thread's, all pages
    double journalSeconds = 0;      // wall time of the journal's part, all pages
};

Batch feederBatch(const std::vector<QImage>& originals, bool journalled)
{
    QTemporaryDir base(QDir::homePath() + QStringLiteral("/.cache/bench-journal-XXXXXX"));
    auto store = PageStore::open(base.path());
    std::unique_ptr<PageJournal> journal = journalled ? std::make_unique<PageJournal>(store) : nullptr;
    std::vector<PagePtr> list;
    Batch batch;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPages; ++i) {
        std::this_thread::sleep_until(start + i * kFeederPace);
        // A page of its own (the device delivers new rows each time), in its file.
        QImage rows = originals[std::size_t(i) % originals.size()].copy();
        list.push_back(Page::create(store, std::move(rows), 300, 300));
        store->flush();
        if (!journal)
            continue;
        const auto t = std::chrono::steady_clock::now();
        journal->inserted(i, list.back());
        if (!journal->sync())
            throw std::runtime_error("the journal failed");
        batch.journalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    std::this_thread::sleep_until(start + kPages * kFeederPace);
    batch.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (journal)
        batch.journalCpuSeconds = threadCpu("tavimo-journal");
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
    double wall = 0, plainWall = 0, cpu = 0, journal = 0;
    for (auto _ : state) {
        const Batch plain = feederBatch(originals, false);
        const Batch withJournal = feederBatch(originals, true);
        plainWall += plain.wallSeconds;
        wall += withJournal.wallSeconds;
        cpu += withJournal.journalCpuSeconds;
        journal += withJournal.journalSeconds;
    }
    const double pages = double(state.iterations()) * kPages;
    const double pageSeconds = std::chrono::duration<double>(kFeederPace).count();
    state.counters["batch_vs_plain"] = wall / plainWall;
    state.counters["journal_ms_per_page"] = 1000 * journal / pages;
    state.counters["journal_vs_page_time"] = journal / pages / pageSeconds;
    state.counters["journal_cpu_ms_per_page"] = 1000 * cpu / pages;
    state.counters["journal_cpu_vs_page_time"] = cpu / pages / pageSeconds;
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
