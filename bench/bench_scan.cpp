// A 20-page virtual feeder batch at 300 dpi colour (A4) through the acquisition: the time from a
// page leaving the device worker to its onPage running on the GUI thread, and the largest gap
// between two runs of a 1 ms GUI timer during the batch, each against the JPEG form encode of
// the same page measured in the same run (the work the GUI thread does next with every page).
//
// Counters: handoff_ratio = mean hand-off / mean encode, handoff_max_ratio = largest hand-off /
// mean encode, gui_gap_ratio = largest timer gap / mean encode. Below 1 means the hand-off (or
// the GUI's longest wait) costs less than encoding the page it carries. On a loaded machine the
// timer gaps are mostly scheduling: gui_gap_vs_idle compares them with the largest gap of the
// same timer while a plain thread reads the same 20 pages from the device with no acquisition
// around it (1 means the acquisition adds no wait of its own to the GUI thread).

#include "output/JpegForm.h"
#include "platform/scanner/Acquisition.h"
#include "platform/scanner/ScannerBackend.h"
#include "platform/scanner/VirtualScanner.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace tavimo;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Notes the moment each page leaves the backend on the worker thread.
class TimedBackend : public ScannerBackend {
public:
    explicit TimedBackend(std::unique_ptr<ScannerBackend> inner) : m_inner(std::move(inner)) {}

    std::vector<Clock::time_point> left()
    {
        std::lock_guard lock(m_mutex);
        return m_left;
    }

    QStringList devices() override { return m_inner->devices(); }
    bool open(int index) override { return m_inner->open(index); }
    void close() override { m_inner->close(); }
    int openIndex() const override { return m_inner->openIndex(); }
    DeviceCapabilities supported() override { return m_inner->supported(); }
    DeviceCapabilities apply(const ScanParameters& p) override { return m_inner->apply(p); }
    DeviceCapabilities current() override { return m_inner->current(); }
    std::vector<DeviceOption> options() override { return m_inner->options(); }
    bool setOption(const QString& n, const QVariant& v) override { return m_inner->setOption(n, v); }
    DialogMode dialogMode() override { return m_inner->dialogMode(); }
    void beginBatch() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_left.clear();
        }
        m_inner->beginBatch();
    }
    ReadResult readNext() override
    {
        ReadResult r = m_inner->readNext();
        if (r.status == ReadStatus::Page) {
            std::lock_guard lock(m_mutex);
            m_left.push_back(Clock::now());
        }
        return r;
    }
    void endBatch() override { m_inner->endBatch(); }
    void cancel() override { m_inner->cancel(); }

private:
    std::unique_ptr<ScannerBackend> m_inner;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_left;
};

// Largest gap between two runs of a 1 ms GUI timer while work() runs on the GUI thread.
template <class F>
double largestTimerGap(F work)
{
    Clock::time_point lastTick = Clock::now();
    double gap = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        gap = std::max(gap, ms(now - lastTick));
        lastTick = now;
    });
    timer.start(1);
    work();
    timer.stop();
    return gap;
}

// The reference for the timer gaps: the device's pages read by a plain thread while the GUI
// thread only waits in an event loop.
double idleGap(const VirtualProfile& profile, const ScanParameters& p)
{
    VirtualScanner device(profile);
    device.open(0);
    device.apply(p);
    return largestTimerGap([&] {
        std::atomic<bool> done{false};
        std::thread reader([&] {
            device.beginBatch();
            while (device.readNext().status == ReadStatus::Page) {
            }
            device.endBatch();
            done = true;
        });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done)
                loop.quit();
        });
        poll.start(1);
        loop.exec();
        reader.join();
    });
}

void BM_FeederBatchHandOff(benchmark::State& state)
{
    const VirtualProfile profile = VirtualProfile::parse(
        R"({"devices": [{"name": "Bench feeder", "feeder": true, "feederSheets": 20}]})", ".");
    auto timed = std::make_unique<TimedBackend>(std::make_unique<VirtualScanner>(profile));
    TimedBackend* backend = timed.get();
    auto acquisition = Acquisition::create(std::move(timed));

    ScanParameters p;
    p.sourceIndex = 0;
    p.feederEnabled = p.autoFeed = true;
    p.pixelType = 2;
    p.xResolution = p.yResolution = 300;

    double handoffSum = 0, handoffMax = 0, gapMax = 0, idleGapMax = 0, encodeSum = 0;
    int handoffs = 0, encodes = 0;
    for (auto _ : state) {
        std::vector<PagePtr> pages;
        std::vector<Clock::time_point> arrived;
        pages.reserve(kPages);

        Clock::time_point start, end;
        AcquireResult result;
        const double batchGap = largestTimerGap([&] {
            start = Clock::now();
            result = acquisition->acquire(p, [&](PagePtr page) {
                arrived.push_back(Clock::now());
                pages.push_back(std::move(page));
            });
            end = Clock::now();
        });
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (result.outcome != AcquireOutcome::Completed || pages.size() != size_t(kPages)) {
            state.SkipWithError("the batch did not deliver 20 pages");
            return;
        }
        const auto left = backend->left();
        for (size_t i = 0; i < left.size() && i < arrived.size(); ++i) {
            const double d = ms(arrived[i] - left[i]);
            handoffSum += d;
            handoffMax = std::max(handoffMax, d);
            ++handoffs;
        }
        gapMax = std::max(gapMax, batchGap);

        // The reference: the JPEG form of the same pages, encoded here, outside the batch.
        state.PauseTiming();
        idleGapMax = std::max(idleGapMax, idleGap(profile, p));
        for (const PagePtr& page : pages) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(encodeJpegForm(page->image(), page->dpiX(), page->dpiY()));
            encodeSum += ms(Clock::now() - t0);
            ++encodes;
        }
        state.ResumeTiming();
    }
    const double encodeMean = encodes ? encodeSum / encodes : 0;
    const double handoffMean = handoffs ? handoffSum / handoffs : 0;
    state.counters["encode_ms"] = encodeMean;
    state.counters["handoff_ms"] = handoffMean;
    state.counters["handoff_max_ms"] = handoffMax;
    state.counters["gui_gap_max_ms"] = gapMax;
    if (encodeMean > 0) {
        state.counters["handoff_ratio"] = handoffMean / encodeMean;
        state.counters["handoff_max_ratio"] = handoffMax / encodeMean;
        state.counters["gui_gap_ratio"] = gapMax / encodeMean;
    }
    state.counters["gui_gap_idle_ms"] = idleGapMax;
    if (idleGapMax > 0)
        state.counters["gui_gap_vs_idle"] = gapMax / idleGapMax;
}
BENCHMARK(BM_FeederBatchHandOff)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
