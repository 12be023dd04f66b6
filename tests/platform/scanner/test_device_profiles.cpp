// The program's option mapping against the vocabularies of real SANE drivers: every profile in
// profiles/ is served by libsane-tvprofile through SANE's own dll backend, in the real worker
// process, and one table says what the program must make of each: the device in the list, the
// capabilities it finds, black-and-white/grey/colour pages, the resolution and page size, a
// duplex batch, and an empty feeder, a jam and an open cover as the driver reports them.
//
// The expected values are written down from the profiles by hand (mode names, allowed
// resolutions, default scan areas), not computed by the rules under test.

#include "ScannerTestSupport.h"

#include "platform/scanner/WorkerBackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>

using namespace tavimo;
using namespace tavimo::test;

namespace {

QString g_control;      // the backend's control file (TVPROFILE_CONTROL)

// Loads the feeder anew for the next batch (see tvprofile/Backend.cpp).
void loadFeeder(const QByteArray& lines)
{
    static int batch = 0;
    QFile::remove(g_control + ".hanging");
    QFile f(g_control);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("batch " + QByteArray::number(++batch) + "\n" + lines);
}

// Waits until the backend says it is wedged in a read (at most a few seconds).
bool driverHangs()
{
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(g_control + ".hanging") && waited.elapsed() < 5000)
        QThread::msleep(5);
    return QFile::exists(g_control + ".hanging");
}

struct Caps {
    bool feeder, duplex, deskew, border;
};

struct ProfileCase {
    const char* backend;
    const char* listed;               // the readable name in the device list
    Caps caps;                        // what the program finds and can switch on
    bool feederOnly;                  // no flatbed: the feeder stays on when not asked for
    int dpiFor240;                    // the resolution a request for 240 dpi ends at
    double widthMm, heightMm;         // the default scan area
    DeviceFault jam;                  // how a jam arrives (None: the profile reports none)
    bool coverOpen;                   // the driver reports an open cover
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.backend; }

int g_device = -1;      // the index of the device under test in the list

ScanParameters parameters(const Caps& on, int pixelType, double dpi)
{
    ScanParameters p;
    p.sourceIndex = g_device;
    p.pixelType = pixelType;
    p.xResolution = p.yResolution = dpi;
    p.feederEnabled = p.autoFeed = on.feeder;
    p.duplex = on.duplex;
    p.autoDeskew = on.deskew;
    p.autoBorderDetection = on.border;
    return p;
}

bool operator==(const DeviceCapabilities& a, const Caps& b)
{
    return a.feederEnabled == b.feeder && a.autoFeed == b.feeder && a.duplex == b.duplex
        && a.autoDeskew == b.deskew && a.autoBorderDetection == b.border;
}

std::string describe(const DeviceCapabilities& c)
{
    return "feeder " + std::to_string(c.feederEnabled) + " duplex " + std::to_string(c.duplex) + " deskew "
        + std::to_string(c.autoDeskew) + " border " + std::to_string(c.autoBorderDetection);
}

class DeviceProfiles : public ::testing::TestWithParam<ProfileCase> {
protected:
    void SetUp() override
    {
        const ProfileCase& c = GetParam();
        acquisition = Acquisition::create(std::make_unique<WorkerBackend>(QStringLiteral(TAVIMO_WORKER_PROGRAM)));
        const QStringList names = acquisition->sourceNames();
        const int index = names.indexOf(QString::fromUtf8(c.listed));
        ASSERT_GE(index, 0) << names.join(" | ").toStdString();
        ASSERT_TRUE(acquisition->selectSource(index));
        g_device = index;
    }

    Scan scanWith(const ScanParameters& p, const QByteArray& feeder = "sheets 1\n")
    {
        loadFeeder(feeder);
        return scan(*acquisition, p);
    }

    ScriptedPrompts prompts;
    std::unique_ptr<Acquisition> acquisition;
};

TEST_P(DeviceProfiles, TheProgramDrivesTheDriverByItsOwnVocabulary)
{
    const ProfileCase& c = GetParam();
    const Caps none{false, false, false, false};

    // The capability probe, and what the device accepts when everything is asked for and
    // when nothing is.
    EXPECT_TRUE(acquisition->supported() == c.caps) << describe(acquisition->supported());
    const DeviceCapabilities all = acquisition->applyParameters(parameters({true, true, true, true}, 2, 100));
    EXPECT_TRUE(all == c.caps) << "accepted: " << describe(all);
    const DeviceCapabilities off = acquisition->applyParameters(parameters(none, 2, 100));
    EXPECT_TRUE((off == Caps{c.feederOnly, false, false, false})) << "accepted: " << describe(off);
    // Deskew and border detection are separate switches, even where one option could serve both.
    const DeviceCapabilities deskew = acquisition->applyParameters(parameters({false, false, true, false}, 2, 100));
    EXPECT_TRUE((deskew == Caps{c.feederOnly, false, c.caps.deskew, false})) << "accepted: " << describe(deskew);
    const DeviceCapabilities border = acquisition->applyParameters(parameters({false, false, false, true}, 2, 100));
    EXPECT_TRUE((border == Caps{c.feederOnly, false, false, c.caps.border})) << "accepted: " << describe(border);

    // Black and white, grey, colour: the page format says which mode the driver scanned in.
    const Caps simplex{c.caps.feeder, false, false, false};
    const QImage::Format formats[] = {QImage::Format_Mono, QImage::Format_Grayscale8, QImage::Format_RGB888};
    for (int pixelType = 0; pixelType < 3; ++pixelType) {
        const Scan s = scanWith(parameters(simplex, pixelType, 50));
        ASSERT_EQ(s.result.outcome, AcquireOutcome::Completed) << pixelType << " " << s.result.detail.toStdString();
        ASSERT_EQ(s.pages.size(), 1u) << "pixel type " << pixelType;
        EXPECT_EQ(s.pages[0]->image().format(), formats[pixelType]) << "pixel type " << pixelType;
    }

    // The resolution ends at an allowed value, and the page is the scan area at that value.
    const Scan s = scanWith(parameters(simplex, 1, 240));
    ASSERT_EQ(s.pages.size(), 1u) << s.result.detail.toStdString();
    const QImage page = s.pages[0]->image();
    EXPECT_EQ(s.pages[0]->dpiX(), c.dpiFor240);
    EXPECT_EQ(page.width(), std::lround(c.widthMm / 25.4 * c.dpiFor240));
    EXPECT_EQ(page.height(), std::lround(c.heightMm / 25.4 * c.dpiFor240));

    if (!c.caps.feeder)
        return;

    // A feeder batch takes every sheet; duplex gives two pages a sheet.
    const Scan batch = scanWith(parameters(simplex, 0, 50), "sheets 3\n");
    EXPECT_EQ(batch.result.outcome, AcquireOutcome::Completed) << batch.result.detail.toStdString();
    EXPECT_EQ(batch.pages.size(), 3u);
    if (c.caps.duplex) {
        const Scan both = scanWith(parameters({true, true, false, false}, 0, 50), "sheets 2\n");
        EXPECT_EQ(both.result.outcome, AcquireOutcome::Completed) << both.result.detail.toStdString();
        EXPECT_EQ(both.pages.size(), 4u);
        EXPECT_EQ(both.result.fault, DeviceFault::None);
    }

    // An empty feeder completes the scan without a page and says why.
    const Scan empty = scanWith(parameters(simplex, 0, 50), "sheets 0\n");
    EXPECT_EQ(empty.result.outcome, AcquireOutcome::Completed) << empty.result.detail.toStdString();
    EXPECT_TRUE(empty.pages.empty());
    EXPECT_EQ(empty.result.fault, DeviceFault::NoPaper);

    // A jam at the second page fails the scan; the first page stays.
    if (c.jam != DeviceFault::None) {
        const Scan jammed = scanWith(parameters(simplex, 0, 50), "sheets 3\njam 1\n");
        EXPECT_EQ(jammed.result.outcome, AcquireOutcome::Failed);
        EXPECT_EQ(jammed.result.fault, c.jam) << jammed.result.detail.toStdString();
        EXPECT_EQ(jammed.pages.size(), 1u);
    }

    if (c.coverOpen) {
        const Scan open = scanWith(parameters(simplex, 0, 50), "sheets 3\ncover 0\n");
        EXPECT_EQ(open.result.outcome, AcquireOutcome::Failed);
        EXPECT_EQ(open.result.fault, DeviceFault::CoverOpen) << open.result.detail.toStdString();
        EXPECT_TRUE(open.pages.empty());
    }

    // After all that the device scans again.
    const Scan again = scanWith(parameters(simplex, 2, 50), "sheets 2\n");
    EXPECT_EQ(again.result.outcome, AcquireOutcome::Completed) << again.result.detail.toStdString();
    EXPECT_EQ(again.pages.size(), 2u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, DeviceProfiles, ::testing::Values(
    //           backend     listed                                                        feeder duplex deskew border  only   240->  scan area mm       jam                    cover
    ProfileCase{"airscan",  "Kyocera ECOSYS M2040dn (tvprofile:airscan)",                 {true,  true,  false, false}, false, 200, 215.9, 355.6,    DeviceFault::Jammed,   true},
    ProfileCase{"avision",  "Avision AV220 (tvprofile:avision)",                          {true,  true,  false, false}, false, 240, 215.9, 355.6,    DeviceFault::Jammed,   true},
    ProfileCase{"canon_dr", "CANON DR-C225 (tvprofile:canon_dr)",                         {true,  true,  true,  true}, true,  200, 215.9, 279.4,    DeviceFault::Jammed,   true},
    ProfileCase{"epson2",   "Epson WF-3620 (tvprofile:epson2)",                           {true,  true,  false, false}, false, 200, 215.9, 297.18,   DeviceFault::Jammed,   true},
    ProfileCase{"epsonds",  "Epson DS-530 (tvprofile:epsonds)",                           {true,  true,  true,  true}, true,  240, 215.9, 393.7,    DeviceFault::Jammed,   true},
    ProfileCase{"escl",     "HP LaserJet MFP M426fdn (tvprofile:escl)",                   {true,  true,  false, false}, false, 200, 215.9, 297.18,   DeviceFault::Jammed,   true},
    ProfileCase{"fujitsu",  "FUJITSU fi-7260 (tvprofile:fujitsu)",                        {true,  true,  true,  true}, false,  240, 215.872, 279.364, DeviceFault::Jammed,  true},
    ProfileCase{"genesys",  "Canon LiDE 110 (tvprofile:genesys)",                         {false, false, false, false}, false,  300, 216.1, 299,      DeviceFault::None,     false},
    ProfileCase{"hp5590",   "HP ScanJet 7650 (tvprofile:hp5590)",                         {true,  true,  false, false}, false, 200, 215.9, 297.18,   DeviceFault::IoError,  false},
    ProfileCase{"kodak",    "Kodak i1220 (tvprofile:kodak)",                              {true,  true,  false, false}, true, 240, 215.9, 279.4,    DeviceFault::Jammed,   true},
    ProfileCase{"kvs1025",  "Panasonic KV-S1025C (tvprofile:kvs1025)",                    {true,  true,  true,  true}, true,  250, 210, 297,        DeviceFault::Jammed,   true},
    ProfileCase{"kvs1025-simplex", "Panasonic KV-S1020C (tvprofile:kvs1025-simplex)",      {true,  false, true,  true}, true,  250, 210, 297,        DeviceFault::Jammed,   true},
    ProfileCase{"pixma",    "CANON Canon PIXMA MX920 Series (tvprofile:pixma)",           {true,  true,  false, false}, false, 300, 216.07, 297.04,  DeviceFault::Jammed,   true}),
    [](const auto& info) {
        std::string name = info.param.backend;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });
// clang-format on

// A driver wedged in sane_read (it ignores sane_cancel too) while the worker's other threads
// live on: the service's bounds end it, the scan fails with the pages before it, and the next
// scan works in a new worker.
struct WedgeCase {
    const char* name;
    bool cancel;          // the person cancels while the driver hangs
};

void PrintTo(const WedgeCase& c, std::ostream* os) { *os << c.name; }

class WedgedDriver : public ::testing::TestWithParam<WedgeCase> {};

TEST_P(WedgedDriver, CostsOneScanAndKeepsThePagesBefore)
{
    const WedgeCase c = GetParam();
    WorkerLimits limits;
    // Cancelled: only the cancel bound may end it.
    limits.stallMs = c.cancel ? 600000 : 1500;
    limits.cancelMs = 1500;
    ScriptedPrompts prompts;
    auto inner = std::make_unique<WorkerBackend>(QStringLiteral(TAVIMO_WORKER_PROGRAM), limits);
    WorkerBackend* worker = inner.get();
    auto acquisition = Acquisition::create(std::move(inner));
    g_device = acquisition->sourceNames().indexOf(QStringLiteral("FUJITSU fi-7260 (tvprofile:fujitsu)"));
    ASSERT_GE(g_device, 0);
    ASSERT_TRUE(acquisition->selectSource(g_device));
    const pid_t first = worker->workerPid();

    loadFeeder("sheets 3\nhang 1\n");
    QElapsedTimer clock;
    clock.start();
    const Scan s = scan(*acquisition, parameters({true, false, false, false}, 0, 50), [&](const PagePtr&, int n) {
        // Only once the driver is wedged: a cancel that reached it before would simply be honoured.
        if (c.cancel && n == 1) {
            EXPECT_TRUE(driverHangs());
            acquisition->cancel();
        }
    });
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Failed) << s.result.detail.toStdString();
    EXPECT_EQ(s.result.fault, DeviceFault::WorkerRestarted);
    EXPECT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(worker->workersLost(), 1);

    loadFeeder("sheets 2\n");
    const Scan again = scan(*acquisition, parameters({true, false, false, false}, 0, 50));
    EXPECT_EQ(again.result.outcome, AcquireOutcome::Completed) << again.result.detail.toStdString();
    EXPECT_EQ(again.pages.size(), 2u);
    EXPECT_NE(worker->workerPid(), first);
}

INSTANTIATE_TEST_SUITE_P(, WedgedDriver,
                         ::testing::Values(WedgeCase{"LeftAlone", false}, WedgeCase{"Cancelled", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    static QTemporaryDir config;
    if (!config.isValid())
        return 2;
    QFile dll(config.filePath("dll.conf"));
    if (!dll.open(QIODevice::WriteOnly) || dll.write("tvprofile\n") != 10)
        return 2;
    dll.close();
    g_control = config.filePath("control");
    // Read by libsane and the test backend here and, inherited, in every worker.
    qputenv("SANE_CONFIG_DIR", config.path().toLocal8Bit());
    qputenv("LD_LIBRARY_PATH", TVPROFILE_LIBRARY_DIR);
    qputenv("TVPROFILE_DIR", TVPROFILE_PROFILES_DIR);
    qputenv("TVPROFILE_CONTROL", g_control.toLocal8Bit());
    return runTests(argc, argv);
}
