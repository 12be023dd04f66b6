// SANE through the worker process: the real tavimo-scanner-worker, the real libsane
// with its `test` backend. A worker killed with SIGKILL, or stopped (SIGSTOP: a driver that never
// returns from a read, and one that ignores a cancel), costs one scan: the pages delivered stay,
// the scan ends Failed, and the next scan works in a new worker.

#include "ScannerTestSupport.h"
#include "gui/DeviceOptionsDialog.h"

#include "platform/scanner/SaneBackend.h"
#include "platform/scanner/WorkerBackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <ostream>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// The test backend keeps option values for the life of its process; every test starts alike.
void resetTestDevice(ScannerBackend& device)
{
    device.setOption("read-return-value", "Default");
    device.setOption("read-limit", false);
    device.setOption("read-delay", false);
    device.setOption("test-picture", "Color pattern");
    device.setOption("three-pass", false);
    device.setOption("source", "Flatbed");
    device.setOption("br-y", 120.0);
}

// A slow device: small reads, each followed by a delay, so a batch is still running when the
// test acts on the worker.
void slowDown(ScannerBackend& device)
{
    device.setOption("read-limit", true);
    device.setOption("read-limit-size", 4096);
    device.setOption("read-delay", true);
    device.setOption("read-delay-duration", 10000);
}

ScanParameters feeder(int pixelType, double dpi)
{
    ScanParameters p;
    p.sourceIndex = 0;
    p.pixelType = pixelType;
    p.xResolution = p.yResolution = dpi;
    p.feederEnabled = p.autoFeed = true;
    return p;
}

bool isZombie(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// Kills the idle worker and waits until it is gone for sure. Not reaped here: the backend finds
// out on its next call.
bool killIdleWorker(pid_t pid)
{
    ::kill(pid, SIGKILL);
    QElapsedTimer waited;
    waited.start();
    while (!isZombie(pid) && waited.elapsed() < 5000)
        QThread::msleep(5);
    return isZombie(pid);
}

// Pixels of the image (sampled on a grid) that are not the colour.
int pixelsOtherThan(const QImage& image, QRgb colour)
{
    int other = 0;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 5)
            other += image.pixel(x, y) != colour;
    return other;
}

std::unique_ptr<Acquisition> workerAcquisition(HookedBackend*& hooked, WorkerBackend*& worker,
                                               WorkerLimits limits)
{
    auto inner = std::make_unique<WorkerBackend>(QStringLiteral(TAVIMO_WORKER_PROGRAM), limits);
    worker = inner.get();
    auto wrapped = std::make_unique<HookedBackend>(std::move(inner));
    hooked = wrapped.get();
    hooked->afterOpen = resetTestDevice;
    return Acquisition::create(std::move(wrapped));
}

// Same batch, same pixels: the rows that crossed from the worker are the rows SANE gave, in
// pages of one band and of several.
struct PixelCase {
    const char* name;
    int pixelType;
    double dpi;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class WorkerPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(WorkerPixels, FeederBatchMatchesTheInProcessPathPixelForPixel)
{
    const PixelCase c = GetParam();
    auto scanWith = [&c](std::unique_ptr<ScannerBackend> inner) {
        auto hooked = std::make_unique<HookedBackend>(std::move(inner));
        hooked->afterOpen = resetTestDevice;
        auto acquisition = Acquisition::create(std::move(hooked));
        EXPECT_GE(acquisition->sourceCount(), 1);
        return scan(*acquisition, feeder(c.pixelType, c.dpi));
    };
    const Scan local = scanWith(std::make_unique<SaneBackend>());
    const Scan remote = scanWith(std::make_unique<WorkerBackend>(QStringLiteral(TAVIMO_WORKER_PROGRAM)));
    EXPECT_EQ(remote.result.outcome, AcquireOutcome::Completed) << remote.result.detail.toStdString();
    ASSERT_EQ(local.pages.size(), 10u);
    ASSERT_EQ(remote.pages.size(), local.pages.size());
    for (size_t i = 0; i < local.pages.size(); ++i) {
        const QImage a = local.pages[i]->image();
        const QImage b = remote.pages[i]->image();
        EXPECT_EQ(a.format(), b.format());
        EXPECT_EQ(a.colorTable(), b.colorTable());
        EXPECT_TRUE(a == b) << "page " << i;
        EXPECT_EQ(local.pages[i]->dpiX(), remote.pages[i]->dpiX());
    }
}

// 300 dpi colour: 1181 × 1417 × 3 bytes, more than one band of the worker's ring.
INSTANTIATE_TEST_SUITE_P(, WorkerPixels,
                         ::testing::Values(PixelCase{"BlackWhite", 0, 40}, PixelCase{"Grey", 1, 40},
                                           PixelCase{"Colour", 2, 40}, PixelCase{"ColourInSeveralBands", 2, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Fault { Killed, Hung, CancelIgnored };

struct FaultCase {
    const char* name;
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class WorkerFaults : public ::testing::TestWithParam<FaultCase> {};

// After the second page the worker is killed, stopped, or stopped and then asked to cancel.
// The bounds are short here; the cancel case gives the stall bound far more than the test waits,
// so only the cancel bound can end it.
TEST_P(WorkerFaults, OneScanIsLostThePagesStayAndTheNextScanWorks)
{
    const FaultCase c = GetParam();
    WorkerLimits limits;
    limits.stallMs = c.fault == Fault::CancelIgnored ? 600000 : 1500;
    limits.cancelMs = 1500;
    ScriptedPrompts prompts;
    HookedBackend* hooked = nullptr;
    WorkerBackend* worker = nullptr;
    auto acquisition = workerAcquisition(hooked, worker, limits);
    ASSERT_GE(acquisition->sourceCount(), 1);
    hooked->beforeBatch = slowDown;
    const pid_t first = worker->workerPid();
    ASSERT_GT(first, 0);

    QElapsedTimer clock;
    const Scan s = scan(*acquisition, feeder(1, 50), [&](const PagePtr&, int n) {
        if (n != 2)
            return;
        ::kill(first, c.fault == Fault::Killed ? SIGKILL : SIGSTOP);
        clock.start();
        if (c.fault == Fault::CancelIgnored)
            acquisition->cancel();
    });
    const qint64 took = clock.elapsed();

    EXPECT_EQ(s.result.outcome, AcquireOutcome::Failed) << s.result.detail.toStdString();
    EXPECT_EQ(s.result.detail, WorkerBackend::workerLostDetail());
    EXPECT_EQ(s.result.fault, DeviceFault::WorkerRestarted);
    // What was read before the fault was delivered (at most the pages already on the wire).
    EXPECT_GE(s.pages.size(), 2u);
    EXPECT_LT(s.pages.size(), 10u);
    for (const PagePtr& page : s.pages)
        EXPECT_FALSE(page->image().isNull());
    EXPECT_LT(took, 10000);
    EXPECT_EQ(worker->workersLost(), 1);
    EXPECT_EQ(worker->workerPid(), -1);

    // The next scan starts a new worker and reopens the device that was open.
    hooked->beforeBatch = nullptr;
    const Scan again = scan(*acquisition, feeder(2, 30));
    EXPECT_EQ(again.result.outcome, AcquireOutcome::Completed) << again.result.detail.toStdString();
    EXPECT_EQ(again.pages.size(), 10u);
    EXPECT_GT(worker->workerPid(), 0);
    EXPECT_NE(worker->workerPid(), first);
}

INSTANTIATE_TEST_SUITE_P(, WorkerFaults,
                         ::testing::Values(FaultCase{"Killed", Fault::Killed}, FaultCase{"Hung", Fault::Hung},
                                           FaultCase{"CancelIgnored", Fault::CancelIgnored}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerProcess, AWorkerThatDiedBetweenScansIsReplacedByTheNextCall)
{
    ScriptedPrompts prompts;
    HookedBackend* hooked = nullptr;
    WorkerBackend* worker = nullptr;
    auto acquisition = workerAcquisition(hooked, worker, {});
    ASSERT_TRUE(acquisition->selectSource(0));
    const pid_t first = worker->workerPid();
    ASSERT_TRUE(killIdleWorker(first));
    const Scan s = scan(*acquisition, feeder(2, 30));
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed) << s.result.detail.toStdString();
    EXPECT_EQ(s.pages.size(), 10u);
    EXPECT_NE(worker->workerPid(), first);
    EXPECT_EQ(worker->workersLost(), 1);
}

// What the person chose in the device's own dialog belongs to the device, not to the worker: a
// worker that replaces a lost one gets it back before the next scan, and that scan's own
// parameters still win over it (the dialog's grey, the scan's colour).
TEST(WorkerProcess, DeviceDialogChoicesOutliveTheWorker)
{
    ScriptedPrompts prompts;
    HookedBackend* hooked = nullptr;
    WorkerBackend* worker = nullptr;
    auto acquisition = workerAcquisition(hooked, worker, {});
    acquisition->setOptionsDialog(DeviceOptionsDialog::runner(nullptr));
    ASSERT_GE(acquisition->sourceCount(), 1);
    prompts.onDialog = [](QDialog& dialog) {
        EXPECT_TRUE(setDialogField(dialog, "test-picture", "Solid white"));
        EXPECT_TRUE(setDialogField(dialog, "mode", "Gray"));
        return true;
    };
    ScanParameters p;
    p.sourceIndex = 0;
    p.pixelType = 2;
    p.xResolution = p.yResolution = 30;
    p.showDialog = true;
    const Scan first = scan(*acquisition, p);
    ASSERT_EQ(first.pages.size(), 1u) << first.result.detail.toStdString();
    EXPECT_EQ(first.pages[0]->image().format(), QImage::Format_Grayscale8);
    EXPECT_EQ(pixelsOtherThan(first.pages[0]->image(), qRgb(255, 255, 255)), 0);

    const pid_t before = worker->workerPid();
    ASSERT_TRUE(killIdleWorker(before));
    p.showDialog = false;
    const Scan second = scan(*acquisition, p);
    EXPECT_EQ(second.result.outcome, AcquireOutcome::Completed) << second.result.detail.toStdString();
    ASSERT_EQ(second.pages.size(), 1u);
    EXPECT_EQ(second.pages[0]->image().format(), QImage::Format_RGB888);
    // The driver's own default picture is solid black: white means the choice came back.
    EXPECT_EQ(pixelsOtherThan(second.pages[0]->image(), qRgb(255, 255, 255)), 0);
    EXPECT_NE(worker->workerPid(), before);
    EXPECT_EQ(worker->workersLost(), 1);
    EXPECT_EQ(prompts.dialogs, 1);
}

TEST(WorkerProcess, CancelIsHonouredWithoutLosingTheWorker)
{
    ScriptedPrompts prompts;
    HookedBackend* hooked = nullptr;
    WorkerBackend* worker = nullptr;
    auto acquisition = workerAcquisition(hooked, worker, {});
    ASSERT_GE(acquisition->sourceCount(), 1);
    hooked->beforeBatch = slowDown;
    const Scan s = scan(*acquisition, feeder(1, 50), [&](const PagePtr&, int n) {
        if (n == 1)
            acquisition->cancel();
    });
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Cancelled) << s.result.detail.toStdString();
    EXPECT_GE(s.pages.size(), 1u);
    EXPECT_LT(s.pages.size(), 10u);
    EXPECT_EQ(worker->workersLost(), 0);
}

// What the driver says went wrong crosses the socket with the outcome; the outcome itself is as
// in process (an empty feeder at the start completes the scan with no page).
struct StatusCase {
    const char* status;
    AcquireOutcome outcome;
    DeviceFault fault;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

class WorkerStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(WorkerStatus, DeviceProblemArrivesWithTheOutcome)
{
    const StatusCase c = GetParam();
    ScriptedPrompts prompts;
    HookedBackend* hooked = nullptr;
    WorkerBackend* worker = nullptr;
    auto acquisition = workerAcquisition(hooked, worker, {});
    ASSERT_GE(acquisition->sourceCount(), 1);
    hooked->beforeBatch = [&c](ScannerBackend& device) { device.setOption("read-return-value", c.status); };
    const Scan s = scan(*acquisition, feeder(1, 30));
    EXPECT_EQ(s.result.outcome, c.outcome) << s.result.detail.toStdString();
    EXPECT_EQ(s.result.fault, c.fault);
    EXPECT_TRUE(s.pages.empty());
    EXPECT_EQ(worker->workersLost(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , WorkerStatus,
    ::testing::Values(StatusCase{"SANE_STATUS_JAMMED", AcquireOutcome::Failed, DeviceFault::Jammed},
                      StatusCase{"SANE_STATUS_COVER_OPEN", AcquireOutcome::Failed, DeviceFault::CoverOpen},
                      StatusCase{"SANE_STATUS_DEVICE_BUSY", AcquireOutcome::Failed, DeviceFault::Busy},
                      StatusCase{"SANE_STATUS_IO_ERROR", AcquireOutcome::Failed, DeviceFault::IoError},
                      StatusCase{"SANE_STATUS_NO_MEM", AcquireOutcome::Failed, DeviceFault::Other},
                      StatusCase{"SANE_STATUS_NO_DOCS", AcquireOutcome::Completed, DeviceFault::NoPaper}),
    [](const auto& info) { return std::string(info.param.status).substr(12); });

// The keys drop what changes between sessions and keep what tells devices apart.
TEST(StableKeys, SameDeviceSameKeyWhateverItsSessionId)
{
    struct Case {
        QString id;
        QString name;
        QString key;
    };
    const Case cases[] = {
        {"airscan:e0:Kyocera ECOSYS M2040dn", "Kyocera ECOSYS M2040dn (airscan:e0:Kyocera ECOSYS M2040dn)",
         "airscan:Kyocera ECOSYS M2040dn"},
        {"airscan:e7:Kyocera ECOSYS M2040dn", "Kyocera ECOSYS M2040dn (airscan:e7:Kyocera ECOSYS M2040dn)",
         "airscan:Kyocera ECOSYS M2040dn"},
        {"fujitsu:libusb:001:004", "FUJITSU fi-7160 (fujitsu:libusb:001:004)", "fujitsu:FUJITSU fi-7160"},
        {"fujitsu:libusb:002:009", "FUJITSU fi-7160 (fujitsu:libusb:002:009)", "fujitsu:FUJITSU fi-7160"},
        {"net:localhost:test:0", "Noname frontend-tester (net:localhost:test:0)", "net:Noname frontend-tester"},
        {"escl:http://10.0.0.5:80", "HP Laser MFP (escl:http://10.0.0.5:80)", "escl:HP Laser MFP"},
        {"test:0", "test:0", "test:test:0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScannerBackend::stableKeys({c.name}, {c.id}), QStringList{c.key}) << c.id.toStdString();

    // Two of the same model stay apart, in list order; without ids the names are the keys.
    EXPECT_EQ(ScannerBackend::stableKeys({"Noname frontend-tester (test:0)", "Noname frontend-tester (test:1)"},
                                         {"test:0", "test:1"}),
              (QStringList{"test:Noname frontend-tester", "test:Noname frontend-tester #2"}));
    EXPECT_EQ(ScannerBackend::stableKeys({"Feeder", "Flatbed"}, {}), (QStringList{"Feeder", "Flatbed"}));
}

} // namespace

int main(int argc, char** argv)
{
    if (!test::useSaneTestBackend("number_of_devices 1\n"
                                  "geometry_max 300.0\n"
                                  "br_x 100.0\n"
                                  "br_y 120.0\n"))
        return 2;
    return runTests(argc, argv);
}
