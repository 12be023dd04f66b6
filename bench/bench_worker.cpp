// SANE in the worker process against SANE in the service's own process, on the same batch: ten
// A4 pages at 150 dpi in colour from SANE's `test` backend, read through the acquisition, one
// batch of each kind per iteration (in turn, so both see the same load on the machine).
//
// Counters: speed_ratio = pages/s through the worker ÷ pages/s in process (aim ≥ 0.97);
// cpu_ratio = CPU per page in process ÷ CPU per page through the worker, both processes counted
// (aim ≥ 0.97). The figures behind them are reported beside.

#include "platform/scanner/Acquisition.h"
#include "platform/scanner/SaneBackend.h"
#include "platform/scanner/WorkerBackend.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include <unistd.h>

namespace {

using namespace tavimo;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 10;

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU time of another process's threads, in seconds: the first field of each thread's schedstat
// (nanoseconds; /proc/<pid>/stat counts in 10 ms ticks, too coarse for a batch of ten pages).
double otherCpuSeconds(pid_t pid)
{
    if (pid <= 0)
        return 0;
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            seconds += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return seconds;
}

ScanParameters batch()
{
    ScanParameters p;
    p.sourceIndex = 0;
    p.feederEnabled = p.autoFeed = true;
    p.pixelType = 2;
    p.xResolution = p.yResolution = 150;
    return p;
}

struct Run {
    double seconds = 0;
    double cpu = 0;
    bool ok = false;
};

Run scanOnce(Acquisition& acquisition, const WorkerBackend* worker)
{
    Run run;
    const pid_t pid = worker ? worker->workerPid() : -1;
    const double cpu0 = processCpuSeconds() + otherCpuSeconds(pid);
    const auto t0 = Clock::now();
    int pages = 0;
    const AcquireResult result = acquisition.acquire(batch(), [&](PagePtr page) {
        benchmark::DoNotOptimize(page);
        ++pages;
    });
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.cpu = processCpuSeconds() + otherCpuSeconds(pid) - cpu0;
    run.ok = result.outcome == AcquireOutcome::Completed && pages == kPages
             && (!worker || worker->workerPid() == pid);
    return run;
}

void BM_WorkerAgainstInProcess(benchmark::State& state)
{
    auto local = Acquisition::create(std::make_unique<SaneBackend>());
    auto workerBackend = std::make_unique<WorkerBackend>(QStringLiteral(TAVIMO_WORKER_PROGRAM));
    const WorkerBackend* worker = workerBackend.get();
    auto remote = Acquisition::create(std::move(workerBackend));
    // One batch each first: devices listed and opened, the worker started.
    if (!scanOnce(*local, nullptr).ok || !scanOnce(*remote, nullptr).ok) {
        state.SkipWithError("the warm-up batches did not deliver ten pages");
        return;
    }
    Run in, out;
    for (auto _ : state) {
        const Run a = scanOnce(*local, nullptr);
        const Run b = scanOnce(*remote, worker);
        if (!a.ok || !b.ok) {
            state.SkipWithError("a batch did not deliver ten pages");
            return;
        }
        in.seconds += a.seconds;
        in.cpu += a.cpu;
        out.seconds += b.seconds;
        out.cpu += b.cpu;
        state.SetIterationTime(a.seconds + b.seconds);
    }
    const double pages = double(kPages) * double(state.iterations());
    state.counters["in_process_pages_per_s"] = pages / in.seconds;
    state.counters["worker_pages_per_s"] = pages / out.seconds;
    state.counters["in_process_cpu_ms_per_page"] = 1000 * in.cpu / pages;
    state.counters["worker_cpu_ms_per_page"] = 1000 * out.cpu / pages;
    state.counters["speed_ratio"] = in.seconds / out.seconds;
    state.counters["cpu_ratio"] = in.cpu / out.cpu;
}
BENCHMARK(BM_WorkerAgainstInProcess)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    auto write = [&config](const char* name, const QByteArray& text) {
        QFile f(config.filePath(QLatin1String(name)));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    if (!config.isValid() || !write("dll.conf", "test\n")
        || !write("test.conf", "number_of_devices 1\ngeometry_max 300.0\nbr_x 210.0\nbr_y 297.0\n"
                               "test-picture \"Color pattern\"\n"))
        return 2;
    qputenv("SANE_CONFIG_DIR", config.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
