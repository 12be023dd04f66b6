// The acquisition through the real SANE library and its `test` backend. One process reads one
// SANE configuration (libsane reads SANE_CONFIG_DIR once), made by main() below: two test
// devices, A4 geometry, the colour test pattern.

#include "ScannerTestSupport.h"
#include "gui/DeviceOptionsDialog.h"

#include "platform/scanner/SaneBackend.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <ostream>
#include <tuple>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Millimetres to pixels, with the fraction cut off. For example 210 mm at 50 dpi is 413.4, so 413,
// and 297 mm at 50 dpi is 584.6, so 584.
int pixels(double mm, int dpi) { return int(mm / 25.4 * dpi); }

// Each test gets a fresh HookedBackend around a real SaneBackend. Tests set its beforeBatch,
// afterPage and afterOpen hooks through the raw pointer kept here.
class SaneAcquisition : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto hooked = std::make_unique<HookedBackend>(std::make_unique<SaneBackend>());
        // The raw pointer is taken before ownership moves into the Acquisition. It stays valid for
        // as long as the acquisition owns the backend.
        backend = hooked.get();
        // The test backend keeps option values for the life of the process: start every test
        // from the same device state.
        backend->afterOpen = [](ScannerBackend& device) {
            device.setOption("read-return-value", "Default");
            device.setOption("read-limit", false);
            device.setOption("read-delay", false);
            device.setOption("test-picture", "Color pattern");
            device.setOption("mode", "Color");
            device.setOption("three-pass", false);
            device.setOption("hand-scanner", false);
            device.setOption("source", "Flatbed");
            device.setOption("br-y", 297.0);
        };
        acquisition = Acquisition::create(std::move(hooked));
        acquisition->setOptionsDialog(DeviceOptionsDialog::runner(nullptr));
        // main() configures two test devices, so anything else means the SANE setup is wrong. The
        // ASSERT ends the test before any test body runs.
        ASSERT_EQ(acquisition->sourceCount(), 2);
    }

    // Pixel type 0 is black and white, 1 is grey and 2 is colour, as modeName and the expected
    // formats show. The resolution is the same on both axes.
    static ScanParameters flatbed(int pixelType, double dpi)
    {
        ScanParameters p;
        p.sourceIndex = 0;
        p.pixelType = pixelType;
        p.xResolution = p.yResolution = dpi;
        return p;
    }
    // By default this gives grey at 50 dpi with the feeder and automatic feeding switched on.
    static ScanParameters feeder(int pixelType = 1, double dpi = 50)
    {
        ScanParameters p = flatbed(pixelType, dpi);
        p.feederEnabled = true;
        p.autoFeed = true;
        return p;
    }

    // Tests answer the device dialog through prompts.onDialog and count dialogs through
    // prompts.dialogs. Being declared first, it is destroyed after the acquisition.
    ScriptedPrompts prompts;
    HookedBackend* backend = nullptr;
    std::unique_ptr<Acquisition> acquisition;
};

TEST_F(SaneAcquisition, ListsBothTestDevicesUnderUniqueReadableNames)
{
    const QStringList names = acquisition->sourceNames();
    ASSERT_EQ(names.size(), 2);
    EXPECT_TRUE(names[0].endsWith(QLatin1String("(test:0)"))) << names[0].toStdString();
    EXPECT_TRUE(names[1].endsWith(QLatin1String("(test:1)"))) << names[1].toStdString();
    EXPECT_TRUE(names[0].startsWith(QLatin1String("Noname "))) << names[0].toStdString();

    // An index out of range is refused and also clears the selection to -1, as the next two checks
    // show. A negative index is refused as well.
    EXPECT_TRUE(acquisition->selectSource(1));
    EXPECT_EQ(acquisition->selectedSource(), 1);
    EXPECT_FALSE(acquisition->selectSource(2));
    EXPECT_EQ(acquisition->selectedSource(), -1);
    EXPECT_FALSE(acquisition->selectSource(-1));
}

TEST_F(SaneAcquisition, ProbeFindsTheFeederAndNothingElse)
{
    ASSERT_TRUE(acquisition->selectSource(0));
    const DeviceCapabilities supported = acquisition->supported();
    EXPECT_TRUE(supported.feederEnabled);
    EXPECT_TRUE(supported.autoFeed);
    EXPECT_FALSE(supported.duplex);
    EXPECT_FALSE(supported.autoDeskew);
    EXPECT_FALSE(supported.autoBorderDetection);

    ScanParameters all = feeder();
    all.duplex = all.autoDeskew = all.autoBorderDetection = true;
    // applyParameters returns what the device actually took. Requests for duplex, deskew and
    // border detection come back false, while the feeder and automatic feeding come back true.
    const DeviceCapabilities on = acquisition->applyParameters(all);
    EXPECT_TRUE(on.feederEnabled);            // no duplex source: the simplex feeder is chosen
    EXPECT_TRUE(on.autoFeed);
    EXPECT_FALSE(on.duplex);
    EXPECT_FALSE(on.autoDeskew);
    EXPECT_FALSE(on.autoBorderDetection);

    // Flatbed parameters turn the feeder off again, so a later scan does not stay on the feeder.
    const DeviceCapabilities off = acquisition->applyParameters(flatbed(2, 50));
    EXPECT_FALSE(off.feederEnabled);
    EXPECT_FALSE(off.autoFeed);
}

TEST_F(SaneAcquisition, FeederBatchDeliversTenPagesInScanOrderThenEnds)
{
    // Each page is scanned 10 mm taller than the one before, so order shows in the heights.
    backend->beforeBatch = [](ScannerBackend& device) { device.setOption("br-y", 100.0); };
    // The hook receives the number of pages read so far. Page i (counting from 0) is therefore 100
    // + 10i mm tall. Page 3 is 130 mm, which at 50 dpi is int(255.9) = 255 rows.
    backend->afterPage = [](int pages, ScannerBackend& device) { device.setOption("br-y", 100.0 + 10 * pages); };
    int lastProgress = -1;
    // Only the last value is kept. A finished batch must have reported 100 percent.
    QObject::connect(acquisition.get(), &Acquisition::progress, [&](int percent) { lastProgress = percent; });

    const Scan s = scan(*acquisition, feeder(1, 50));

    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed) << s.result.detail.toStdString();
    EXPECT_EQ(s.result.pages, 10);
    ASSERT_EQ(s.pages.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const Page& page = *s.pages[size_t(i)];
        EXPECT_EQ(page.image().format(), QImage::Format_Grayscale8);
        EXPECT_EQ(page.dpiX(), 50);
        EXPECT_EQ(page.width(), pixels(210, 50));
        EXPECT_EQ(page.height(), pixels(100 + 10 * i, 50)) << "page " << i;
    }
    EXPECT_EQ(lastProgress, 100);
}

struct ModeCase {
    int pixelType;
    QImage::Format format;
    int dpi;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "pixel type " << c.pixelType << " at " << c.dpi << " dpi"; }

// Inherits the fixture, so SetUp opens and resets the device before each mode case.
class SaneColourModes : public SaneAcquisition, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SaneColourModes, FlatbedPageHasTheFormatAndSizeOfTheMode)
{
    const ModeCase c = GetParam();
    const Scan s = scan(*acquisition, flatbed(c.pixelType, c.dpi));

    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed) << s.result.detail.toStdString();
    ASSERT_EQ(s.pages.size(), 1u);
    const Page& page = *s.pages[0];
    EXPECT_EQ(page.image().format(), c.format);
    EXPECT_EQ(page.dpiX(), c.dpi);
    EXPECT_EQ(page.dpiY(), c.dpi);
    EXPECT_EQ(page.width(), pixels(210, c.dpi));
    EXPECT_EQ(page.height(), pixels(297, c.dpi));
    // In the 1-bit result, index 0 of the colour table is white and index 1 is black, so a set
    // SANE bit reads as black.
    if (c.format == QImage::Format_Mono) {
        EXPECT_EQ(page.image().color(0), qRgb(255, 255, 255));
        EXPECT_EQ(page.image().color(1), qRgb(0, 0, 0));
    }
}

std::string modeName(const ::testing::TestParamInfo<ModeCase>& info)
{
    static const char* const names[] = {"BlackAndWhite", "Grey", "Colour"};
    // Indexed by pixel type, so every instantiated case must use a pixel type from 0 to 2.
    return names[info.param.pixelType];
}

INSTANTIATE_TEST_SUITE_P(Modes, SaneColourModes,
                         ::testing::Values(ModeCase{0, QImage::Format_Mono, 50},
                                           ModeCase{1, QImage::Format_Grayscale8, 75},
                                           ModeCase{2, QImage::Format_RGB888, 60}),
                         modeName);

// The device dialog sets the test picture; a set bit of SANE 1-bit data must come out black.
TEST_F(SaneAcquisition, DeviceDialogChangesReachTheDeviceAndOneBitBlackStaysBlack)
{
    for (const auto& [picture, colour] : {std::pair{"Solid black", qRgb(0, 0, 0)},
                                           std::pair{"Solid white", qRgb(255, 255, 255)}}) {
        // The init-capture copies the structured binding into the lambda. Each pass of the loop
        // opens the dialog once, which gives the two dialogs counted at the end.
        prompts.onDialog = [picture = picture](QDialog& dialog) {
            EXPECT_TRUE(setDialogField(dialog, "test-picture", picture));
            return true;
        };
        ScanParameters p = flatbed(0, 50);
        p.showDialog = true;
        const Scan s = scan(*acquisition, p);
        ASSERT_EQ(s.pages.size(), 1u) << picture;
        const QImage& image = s.pages[0]->image();
        ASSERT_EQ(image.format(), QImage::Format_Mono);
        int wrong = 0;
        // Only every 7th row and every 5th column are checked, which is enough to catch a colour
        // that comes out inverted.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 5)
                wrong += image.pixel(x, y) != colour;
        EXPECT_EQ(wrong, 0) << picture;
    }
    EXPECT_EQ(prompts.dialogs, 2);
}

TEST_F(SaneAcquisition, CancellingTheDeviceDialogScansNothing)
{
    prompts.onDialog = [](QDialog&) { return false; };
    ScanParameters p = feeder();
    p.showDialog = true;
    // Refusing the dialog ends the scan as Cancelled before any page is read, even with the feeder
    // asked for.
    const Scan s = scan(*acquisition, p);
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Cancelled);
    EXPECT_EQ(s.result.pages, 0);
    EXPECT_TRUE(s.pages.empty());
    EXPECT_EQ(prompts.dialogs, 1);
}

TEST_F(SaneAcquisition, FileTransferNegotiatesNothing)
{
    // Puts the device into a known flatbed grey state at 50 dpi first. The File-mode request below
    // asks for feeder colour at 100 dpi but leaves the device as it was: the result is still one
    // grey page at 50 dpi.
    acquisition->applyParameters(flatbed(1, 50));

    ScanParameters p = feeder(2, 100);
    p.transfer = TransferMode::File;
    const DeviceCapabilities readBack = acquisition->applyParameters(p);
    EXPECT_FALSE(readBack.feederEnabled);

    const Scan s = scan(*acquisition, p);
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed);
    ASSERT_EQ(s.pages.size(), 1u);                        // still the flatbed
    EXPECT_EQ(s.pages[0]->image().format(), QImage::Format_Grayscale8);
    EXPECT_EQ(s.pages[0]->dpiX(), 50);
}

// Three single-colour frames make the same picture as one colour frame.
TEST_F(SaneAcquisition, ThreePassFramesAreMergedIntoTheSamePicture)
{
    // A single-pass colour scan at the same settings is the reference for the merged frames.
    const Scan reference = scan(*acquisition, flatbed(2, 40));
    ASSERT_EQ(reference.pages.size(), 1u);

    // The hook applies only to the scan that follows it, because each test gets a new fixture.
    backend->beforeBatch = [](ScannerBackend& device) { ASSERT_TRUE(device.setOption("three-pass", true)); };
    const Scan s = scan(*acquisition, flatbed(2, 40));
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed) << s.result.detail.toStdString();
    ASSERT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.pages[0]->image().format(), QImage::Format_RGB888);
    EXPECT_TRUE(s.pages[0]->image() == reference.pages[0]->image());
}

// A hand scanner does not know the page height before the end of the page (lines = -1).
TEST_F(SaneAcquisition, PageOfUnknownHeightEndsWithItsData)
{
    backend->beforeBatch = [](ScannerBackend& device) { ASSERT_TRUE(device.setOption("hand-scanner", true)); };
    const Scan s = scan(*acquisition, flatbed(1, 40));
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed) << s.result.detail.toStdString();
    ASSERT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.pages[0]->width(), pixels(110, 40));
    // At 40 dpi the hand scanner's 110 × 170 mm page gives int(173.2) = 173 columns and int(267.7)
    // = 267 rows.
    EXPECT_EQ(s.pages[0]->height(), pixels(170, 40));    // what the test backend's hand scanner gives
}

// 16-bit samples keep their high byte. The reference is scanimage's own PNM of the same scan
// (16-bit PNM samples are big-endian), read by hand.
TEST_F(SaneAcquisition, SixteenBitSamplesKeepTheirHighByte)
{
    for (const auto& [pixelType, mode, channels] : {std::tuple{1, "Gray", 1}, std::tuple{2, "Color", 3}}) {
        // Runs scanimage from the PATH on the same device and settings and allows it 30 seconds.
        QProcess scanimage;
        scanimage.start("scanimage", {"-d", "test:0", "--mode", mode, "--depth", "16", "--resolution", "40",
                                      "--test-picture", "Color pattern", "--source", "Flatbed"});
        ASSERT_TRUE(scanimage.waitForFinished(30000)) << "scanimage did not run";
        const QByteArray pnm = scanimage.readAllStandardOutput();
        // Header: magic, comment lines, "width height", "65535", then the samples.
        QList<QByteArray> header;
        qsizetype pos = 0;
        // Collects the first three lines that are not comments: the magic number, "width height"
        // and the maximum value. pos ends on the first sample byte.
        while (header.size() < 3 && pos < pnm.size()) {
            const qsizetype eol = pnm.indexOf('\n', pos);
            ASSERT_GE(eol, 0);
            const QByteArray line = pnm.mid(pos, eol - pos);
            pos = eol + 1;
            if (!line.startsWith('#'))
                header << line;
        }
        ASSERT_EQ(header.size(), 3);
        const QList<QByteArray> size = header[1].split(' ');
        ASSERT_EQ(size.size(), 2);
        ASSERT_EQ(header[2], "65535");
        const int width = size[0].toInt();
        const int height = size[1].toInt();
        // Each sample takes two bytes, so a grey page needs width × height × 2 bytes and a colour
        // page six bytes per pixel.
        ASSERT_EQ(pnm.size() - pos, qsizetype(width) * height * channels * 2);

        backend->beforeBatch = [](ScannerBackend& device) { ASSERT_TRUE(device.setOption("depth", 16)); };
        const Scan s = scan(*acquisition, flatbed(pixelType, 40));
        ASSERT_EQ(s.pages.size(), 1u) << mode;
        const QImage& image = s.pages[0]->image();
        ASSERT_EQ(image.width(), width);
        ASSERT_EQ(image.height(), height);
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int i = 0; i < width * channels; ++i)
                wrong += row[i] != uchar(pnm[pos + (qsizetype(y) * width * channels + i) * 2]);
        }
        EXPECT_EQ(wrong, 0) << mode;
        EXPECT_EQ(image.format(), channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    }
}

struct StatusCase {
    const char* status;
    // The value 0 means the device fails before the first page.
    int after;                 // pages read before the device starts answering with it
    AcquireOutcome outcome;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status << " after " << c.after << " pages"; }

class SaneStatuses : public SaneAcquisition, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SaneStatuses, EndTheBatchAsMappedAndKeepThePagesSoFar)
{
    const StatusCase c = GetParam();
    // The test backend then answers its reads with that SANE status.
    auto breakDevice = [status = c.status](ScannerBackend& device) {
        EXPECT_TRUE(device.setOption("read-return-value", status));
    };
    // A status from the start is set before the batch. Otherwise the afterPage hook switches it on
    // once exactly c.after pages have been read.
    if (c.after == 0)
        backend->beforeBatch = breakDevice;
    else
        backend->afterPage = [c, breakDevice](int pages, ScannerBackend& device) {
            if (pages == c.after)
                breakDevice(device);
        };
    const Scan s = scan(*acquisition, feeder());
    EXPECT_EQ(s.result.outcome, c.outcome) << c.status << " " << s.result.detail.toStdString();
    // Pages read before the status are kept. For example, JAMMED after 3 gives 3 pages and Failed,
    // while NO_DOCS after 4 gives 4 pages and Completed.
    EXPECT_EQ(int(s.pages.size()), c.after);
    EXPECT_EQ(s.result.pages, c.after);
    if (c.outcome == AcquireOutcome::Failed) {
        EXPECT_FALSE(s.result.detail.isEmpty());
    }
}

// Test names must not depend on addresses: ctest runs each test by the name listed at build time.
std::string statusName(const ::testing::TestParamInfo<StatusCase>& info)
{
    const std::string status = info.param.status;                // "SANE_STATUS_..."
    // Removes the fixed prefix and adds the page count, so "SANE_STATUS_JAMMED" after 3 becomes
    // "JAMMED_after_3".
    return status.substr(std::string("SANE_STATUS_").size()) + "_after_" + std::to_string(info.param.after);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SaneStatuses,
    ::testing::Values(StatusCase{"SANE_STATUS_JAMMED", 3, AcquireOutcome::Failed},
                      // Not "after 0": the test backend then cancels its reader thread while it
                      // may sit in malloc, and the next free in that arena never returns (a
                      // jam before the first page is shown with the virtual scanner).
                      StatusCase{"SANE_STATUS_JAMMED", 1, AcquireOutcome::Failed},
                      StatusCase{"SANE_STATUS_COVER_OPEN", 2, AcquireOutcome::Failed},
                      StatusCase{"SANE_STATUS_IO_ERROR", 1, AcquireOutcome::Failed},
                      StatusCase{"SANE_STATUS_NO_MEM", 1, AcquireOutcome::Failed},
                      StatusCase{"SANE_STATUS_ACCESS_DENIED", 1, AcquireOutcome::Failed},
                      StatusCase{"SANE_STATUS_CANCELLED", 2, AcquireOutcome::Cancelled},
                      StatusCase{"SANE_STATUS_NO_DOCS", 4, AcquireOutcome::Completed}),
    statusName);

TEST_F(SaneAcquisition, ExceptionFromOnPageCancelsTheDeviceAndIsRethrown)
{
    int seen = 0;
    try {
        // Calls acquire directly rather than the scan helper, so that the exception thrown on the
        // third page reaches this catch.
        acquisition->acquire(feeder(), [&](PagePtr) {
            if (++seen == 3)
                throw std::runtime_error("page rejected");
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "page rejected");
    }
    EXPECT_EQ(seen, 3);
    // After the exception the acquisition is no longer busy, and the next scan completes.
    EXPECT_FALSE(acquisition->isBusy());

    // The device was left in a usable state.
    const Scan again = scan(*acquisition, flatbed(2, 40));
    EXPECT_EQ(again.result.outcome, AcquireOutcome::Completed);
    EXPECT_EQ(again.pages.size(), 1u);
}

TEST_F(SaneAcquisition, CancelFromAnotherThreadStopsASlowBatchWhileEventsKeepRunning)
{
    // A slow device: small reads, each followed by a delay.
    backend->beforeBatch = [](ScannerBackend& device) {
        device.setOption("read-limit", true);
        device.setOption("read-limit-size", 4096);
        device.setOption("read-delay", true);
        device.setOption("read-delay-duration", 2000);
    };
    std::atomic<int> pagesSeen{0};
    // Polls the shared atomic counter and cancels from this thread once at least one page has
    // arrived.
    std::thread canceller([&] {
        while (pagesSeen.load() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        acquisition->cancel();
    });
    int ticks = 0;
    QTimer timer;
    // The 1 ms timer counts ticks during the scan. A count above zero shows that events were
    // processed while the batch ran.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);

    // The page callback stores the page count in the atomic counter that the other thread reads.
    const Scan s = scan(*acquisition, feeder(1, 50), [&](const PagePtr&, int n) { pagesSeen = n; });
    canceller.join();
    timer.stop();

    EXPECT_EQ(s.result.outcome, AcquireOutcome::Cancelled) << s.result.detail.toStdString();
    EXPECT_GE(s.pages.size(), 1u);
    EXPECT_LT(s.pages.size(), 10u);
    EXPECT_GT(ticks, 0);                     // the GUI thread ran its timer during the scan

    // Clears the slow-device hook so the check scan runs at normal speed, showing the device can
    // still be used after the cancel.
    backend->beforeBatch = nullptr;
    const Scan again = scan(*acquisition, flatbed(1, 40));
    EXPECT_EQ(again.result.outcome, AcquireOutcome::Completed);
}

TEST_F(SaneAcquisition, CallsFromInsideOnPageDoNotReachTheDevice)
{
    const QStringList names = acquisition->sourceNames();
    const Scan s = scan(*acquisition, feeder(), [&](const PagePtr&, int n) {
        if (n != 2)
            return;
        // While page 2 is being delivered, the acquisition reports itself busy, refuses to select
        // another source and returns the same names. A nested acquire fails without delivering a
        // page. The outer batch still delivers all 10 pages, and the selection stays on source 0.
        EXPECT_TRUE(acquisition->isBusy());
        EXPECT_FALSE(acquisition->selectSource(1));
        EXPECT_EQ(acquisition->sourceNames(), names);
        const AcquireResult nested = acquisition->acquire(flatbed(1, 50), [](PagePtr) {
            ADD_FAILURE() << "nested scan delivered a page";
        });
        EXPECT_EQ(nested.outcome, AcquireOutcome::Failed);
    });
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed);
    EXPECT_EQ(s.pages.size(), 10u);
    EXPECT_EQ(acquisition->selectedSource(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    // Writes the SANE configuration before any test runs: two test devices and an A4 page of 210 ×
    // 297 mm. If the configuration cannot be set up, the program exits with code 2 without running
    // any test.
    if (!test::useSaneTestBackend("number_of_devices 2\n"
                                  "geometry_max 300.0\n"
                                  "br_x 210.0\n"
                                  "br_y 297.0\n"
                                  "test-picture \"Color pattern\"\n"))
        return 2;
    return runTests(argc, argv);
}
