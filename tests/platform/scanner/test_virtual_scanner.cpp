// The virtual scanner: its profile file, and the acquisition driving it for the cases the SANE
// test backend cannot show (no feeder, duplex, deskew and border detection, jams after page N,
// the device dialog's answers, no device at all).

#include "ScannerTestSupport.h"
#include "gui/DeviceOptionsDialog.h"

#include "platform/scanner/VirtualPageRenderer.h"
#include "platform/scanner/VirtualScanner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

using namespace tavimo;
using namespace tavimo::test;

namespace {

class VirtualScannerTest : public ::testing::Test {
protected:
    // Writes the profile into a temp folder and makes an acquisition through the environment.
    std::unique_ptr<Acquisition> fromProfile(const QByteArray& json)
    {
        // The profile is written fresh on each call, so one fixture can build several acquisitions
        // in a row, as ImageFilesBecomeThePagesInOrder does.
        const QString path = dir.filePath("profile.json");
        QFile f(path);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
        f.close();
        // The variable is set only around Acquisition::create and unset straight after it, so each
        // acquisition gets the profile written here and nothing carries over into the next test.
        qputenv("TAVIMO_VIRTUAL_SCANNER", path.toLocal8Bit());
        auto acquisition = Acquisition::create();
        acquisition->setOptionsDialog(DeviceOptionsDialog::runner(nullptr));
        qunsetenv("TAVIMO_VIRTUAL_SCANNER");
        return acquisition;
    }

    // Builds a request for source 0; a feeder request turns on both feederEnabled and autoFeed.
    // The tests show pixelType 2 giving RGB888 pages, 1 giving Grayscale8 and 0 giving Mono. The
    // 50 dpi default keeps the rendered pages small.
    static ScanParameters params(bool feeder, bool duplex = false, int pixelType = 2, double dpi = 50)
    {
        ScanParameters p;
        p.sourceIndex = 0;
        p.feederEnabled = p.autoFeed = feeder;
        p.duplex = duplex;
        p.pixelType = pixelType;
        p.xResolution = p.yResolution = dpi;
        return p;
    }
    // Asks for every switch at once (feeder, auto feed, duplex, deskew, border detection), so a
    // test can see which ones a device turns off.
    static ScanParameters allOn()
    {
        ScanParameters p = params(true, true);
        p.autoDeskew = p.autoBorderDetection = true;
        return p;
    }

    // A solid 40 by 60 image, so the pixel at (20, 30) checked later has the fill colour wherever
    // it is sampled.
    void saveImage(const QString& name, QColor colour)
    {
        QImage image(40, 60, QImage::Format_RGB888);
        image.fill(colour);
        ASSERT_TRUE(image.save(dir.filePath(name)));
    }

    QTemporaryDir dir;
    ScriptedPrompts prompts;
};

// A relative image path is joined to the base folder and an absolute one is kept. Keys left out
// fall back to their defaults: a flatbed without a feeder, and jamAfter -1 for no jam. A fault can
// be an object with jamAfter or a plain string such as "coverOpen".
TEST(VirtualProfileTest, ReadsEveryKey)
{
    const VirtualProfile profile = VirtualProfile::parse(R"({"devices": [
        {"name": "Duplex", "flatbed": false, "feeder": true, "duplex": true, "deskew": true,
         "borderDetection": true, "feederSheets": 3, "pageSizeMm": [148, 210], "resolution": 150,
         "images": ["a.png", "/abs/b.png"], "delayMs": 20, "fault": {"jamAfter": 2}, "dialog": "ask"},
        {"name": "Plain", "fault": "coverOpen", "dialog": "cancel"}]})", "/base");
    EXPECT_TRUE(profile.error.isEmpty());
    ASSERT_EQ(profile.devices.size(), 2u);
    const VirtualDevice& d = profile.devices[0];
    EXPECT_EQ(d.name, "Duplex");
    EXPECT_FALSE(d.flatbed);
    EXPECT_TRUE(d.feeder && d.duplex && d.deskew && d.borderDetection);
    EXPECT_EQ(d.feederSheets, 3);
    EXPECT_EQ(d.widthMm, 148);
    EXPECT_EQ(d.heightMm, 210);
    EXPECT_EQ(d.resolution, 150);
    EXPECT_EQ(d.images, (QStringList{"/base/a.png", "/abs/b.png"}));
    EXPECT_EQ(d.delayMs, 20);
    EXPECT_EQ(d.jamAfter, 2);
    EXPECT_FALSE(d.coverOpen);
    EXPECT_EQ(d.dialog, VirtualDevice::Dialog::Ask);
    const VirtualDevice& plain = profile.devices[1];
    EXPECT_TRUE(plain.flatbed);
    EXPECT_FALSE(plain.feeder);
    EXPECT_TRUE(plain.coverOpen);
    EXPECT_EQ(plain.jamAfter, -1);
    EXPECT_EQ(plain.dialog, VirtualDevice::Dialog::Cancel);
}

TEST(VirtualProfileTest, BadInputNeverBreaksTheProfile)
{
    struct Case {
        const char* json;
        size_t devices;
        bool error;
    };
    // Input that is not an object holding a devices array gives no devices and an error, while an
    // empty array is fine. Entries that are not objects are skipped with an error, but the good
    // entry next to them is still kept. Values of the wrong type or out of range are fixed without
    // an error.
    for (const Case& c : {Case{"", 0, true}, Case{"not json", 0, true}, Case{"[1,2]", 0, true},
                          Case{R"({"devices": {}})", 0, true}, Case{R"({"devices": []})", 0, false},
                          Case{R"({"devices": [5, null, {"name": "B"}]})", 1, true},
                          Case{R"({"devices": [{"name": "A", "feeder": "yes", "duplex": true,
                                   "feederSheets": -5, "resolution": 99999, "pageSizeMm": [1, "x"],
                                   "delayMs": 1e300, "fault": {"jamAfter": -3}, "images": [7, "c.png"],
                                   "dialog": 3}]})", 1, false}}) {
        const VirtualProfile p = VirtualProfile::parse(c.json, "/base");
        EXPECT_EQ(p.devices.size(), c.devices) << c.json;
        EXPECT_EQ(!p.error.isEmpty(), c.error) << c.json;
    }
    // The last case is parsed again to check each repair: sheets -5 becomes 0, resolution 99999 is
    // capped at 1200, a bad page size falls back to 210 by 297 mm, the delay is capped at 60000
    // ms, jamAfter -3 becomes 0, non-string images are dropped and a non-string dialog becomes
    // Confirm.
    const VirtualDevice d = VirtualProfile::parse(R"({"devices": [{"feeder": "yes", "duplex": true,
        "feederSheets": -5, "resolution": 99999, "pageSizeMm": [1, "x"], "delayMs": 1e300,
        "fault": {"jamAfter": -3}, "images": [7, "c.png"], "dialog": 3}]})", "/base").devices.at(0);
    EXPECT_FALSE(d.feeder);            // not a truth value: default
    EXPECT_FALSE(d.duplex);            // no duplex without a feeder
    EXPECT_EQ(d.feederSheets, 0);
    EXPECT_EQ(d.resolution, 1200);
    EXPECT_EQ(d.widthMm, 210);
    EXPECT_EQ(d.heightMm, 297);
    EXPECT_EQ(d.delayMs, 60000);
    EXPECT_EQ(d.jamAfter, 0);
    EXPECT_EQ(d.images, QStringList{"/base/c.png"});
    EXPECT_EQ(d.dialog, VirtualDevice::Dialog::Confirm);
}

TEST_F(VirtualScannerTest, NoDeviceAtAll)
{
    // An empty device list and a profile that cannot be parsed must act alike: no sources, and
    // every later call fails without crashing.
    for (const QByteArray& json : {QByteArray(R"({"devices": []})"), QByteArray("{broken")}) {
        auto acquisition = fromProfile(json);
        EXPECT_EQ(acquisition->sourceCount(), 0);
        EXPECT_FALSE(acquisition->selectSource(0));
        const DeviceCapabilities caps = acquisition->applyParameters(allOn());
        EXPECT_FALSE(caps.feederEnabled || caps.autoFeed || caps.duplex);
        const Scan s = scan(*acquisition, params(false));
        EXPECT_EQ(s.result.outcome, AcquireOutcome::Failed);
        EXPECT_TRUE(s.pages.empty());
    }
}

// Only the second "Alpha" gets a suffix, and "#2" counts the occurrences of that name.
TEST_F(VirtualScannerTest, RepeatedNamesAreMadeUnique)
{
    auto acquisition = fromProfile(R"({"devices": [{"name": "Alpha"}, {"name": "Alpha"}, {"name": "Beta"}]})");
    EXPECT_EQ(acquisition->sourceNames(), (QStringList{"Alpha", "Alpha #2", "Beta"}));
}

// supported() shows what the device offers. applyParameters returns what was actually applied, so
// every switch asked for by allOn comes back off. The scan still completes with one flatbed page.
TEST_F(VirtualScannerTest, WithoutFeederTheProbeTurnsEverythingOff)
{
    auto acquisition = fromProfile(R"({"devices": [{"name": "Flatbed only"}]})");
    ASSERT_TRUE(acquisition->selectSource(0));
    const DeviceCapabilities supported = acquisition->supported();
    EXPECT_FALSE(supported.feederEnabled || supported.autoFeed || supported.duplex
                 || supported.autoDeskew || supported.autoBorderDetection);
    const DeviceCapabilities caps = acquisition->applyParameters(allOn());
    EXPECT_FALSE(caps.feederEnabled || caps.autoFeed || caps.duplex || caps.autoDeskew
                 || caps.autoBorderDetection);

    const Scan s = scan(*acquisition, allOn());
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed);
    EXPECT_EQ(s.pages.size(), 1u);
}

// Three sheets scanned duplex give six pages. Page i shows sheet i/2+1, and the odd indices are
// back sides. At 50 dpi the A4 page is lround(210/25.4*50) = 413 by lround(297/25.4*50) = 585
// pixels. Each page is compared pixel for pixel with the renderer's output for that layout.
TEST_F(VirtualScannerTest, DuplexFeederDeliversBothSidesOfEverySheetInOrder)
{
    auto acquisition = fromProfile(R"({"devices": [{"name": "Duplex", "feeder": true, "duplex": true,
        "deskew": true, "borderDetection": true, "feederSheets": 3}]})");
    ASSERT_TRUE(acquisition->selectSource(0));
    const DeviceCapabilities caps = acquisition->applyParameters(allOn());
    EXPECT_TRUE(caps.feederEnabled && caps.autoFeed && caps.duplex && caps.autoDeskew
                && caps.autoBorderDetection);

    const Scan s = scan(*acquisition, params(true, true));
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed);
    ASSERT_EQ(s.pages.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        VirtualPageRenderer::Layout layout;
        layout.number = i + 1;
        layout.sheet = i / 2 + 1;
        layout.back = i % 2 == 1;
        layout.width = int(std::lround(210 / 25.4 * 50));
        layout.height = int(std::lround(297 / 25.4 * 50));
        layout.caption = "Duplex";
        EXPECT_TRUE(s.pages[size_t(i)]->image() == VirtualPageRenderer::render(layout)) << "page " << i;
        EXPECT_EQ(s.pages[size_t(i)]->dpiX(), 50);
    }

    // Runs on the same acquisition without reloading the profile, so the three sheets are there
    // again for the second batch.
    EXPECT_EQ(scan(*acquisition, params(true, false)).pages.size(), 3u);    // simplex: one side
}

TEST_F(VirtualScannerTest, FaultsEndTheBatchAndKeepThePagesSoFar)
{
    struct Case {
        const char* fault;
        int pages;
        const char* detail;
    };
    // jamAfter 4 fails after four good pages. The plain "jam" and "coverOpen" faults fail before
    // the first page. The reported page count must match the pages actually handed over.
    for (const Case& c : {Case{R"({"jamAfter": 4})", 4, "Document feeder jammed"},
                          Case{R"("jam")", 0, "Document feeder jammed"},
                          Case{R"("coverOpen")", 0, "Scanner cover is open"}}) {
        auto acquisition = fromProfile(QByteArray(R"({"devices": [{"name": "F", "feeder": true, "fault": )")
                                       + c.fault + "}]}");
        const Scan s = scan(*acquisition, params(true));
        EXPECT_EQ(s.result.outcome, AcquireOutcome::Failed) << c.fault;
        EXPECT_EQ(int(s.pages.size()), c.pages) << c.fault;
        EXPECT_EQ(s.result.pages, c.pages) << c.fault;
        EXPECT_EQ(s.result.detail, c.detail) << c.fault;
    }
}

// With showDialog set, "confirm" scans at once with the requested colour mode, and "cancel"
// cancels without asking. "ask" shows the dialog once: the handler switches the mode to Gray, and
// the person's answer decides whether the scan runs.
TEST_F(VirtualScannerTest, DeviceDialogFollowsTheProfile)
{
    struct Case {
        const char* dialog;
        bool accept;                  // the person's answer when asked
        int asked;
        AcquireOutcome outcome;
        QImage::Format format;
    };
    for (const Case& c : {Case{"confirm", false, 0, AcquireOutcome::Completed, QImage::Format_RGB888},
                          Case{"cancel", true, 0, AcquireOutcome::Cancelled, QImage::Format_Invalid},
                          Case{"ask", true, 1, AcquireOutcome::Completed, QImage::Format_Grayscale8},
                          Case{"ask", false, 1, AcquireOutcome::Cancelled, QImage::Format_Invalid}}) {
        auto acquisition = fromProfile(QByteArray(R"({"devices": [{"name": "D", "dialog": ")") + c.dialog
                                       + "\"}]}");
        // prompts lives for the whole test, so its counter is reset for each case before the scan
        // counts the dialogs shown.
        prompts.dialogs = 0;
        // Captures c by reference, which is sound because the handler is used only during this
        // loop pass's scan.
        prompts.onDialog = [&](QDialog& dialog) {
            EXPECT_TRUE(setDialogField(dialog, "mode", "Gray"));
            return c.accept;
        };
        ScanParameters p = params(false);
        p.showDialog = true;
        const Scan s = scan(*acquisition, p);
        EXPECT_EQ(prompts.dialogs, c.asked) << c.dialog;
        EXPECT_EQ(s.result.outcome, c.outcome) << c.dialog;
        if (c.format == QImage::Format_Invalid) {
            EXPECT_TRUE(s.pages.empty()) << c.dialog;
        } else {
            ASSERT_EQ(s.pages.size(), 1u) << c.dialog;
            EXPECT_EQ(s.pages[0]->image().format(), c.format) << c.dialog;
        }
    }
}

// Each file becomes one page in profile order, each checked by its centre pixel.
TEST_F(VirtualScannerTest, ImageFilesBecomeThePagesInOrder)
{
    saveImage("red.png", Qt::red);
    saveImage("green.png", Qt::green);
    saveImage("blue.png", Qt::blue);
    auto acquisition = fromProfile(R"({"devices": [{"name": "Files", "feeder": true,
        "images": ["red.png", "green.png", "blue.png"]}]})");
    const Scan s = scan(*acquisition, params(true));
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Completed);
    ASSERT_EQ(s.pages.size(), 3u);
    const QRgb expected[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.pages[i]->image().format(), QImage::Format_RGB888);
        EXPECT_EQ(s.pages[i]->image().pixel(20, 30), expected[i]) << i;
    }

    // The same files scanned with pixelType 1 come back converted to Grayscale8.
    const Scan grey = scan(*acquisition, params(true, false, 1));
    ASSERT_EQ(grey.pages.size(), 3u);
    EXPECT_EQ(grey.pages[0]->image().format(), QImage::Format_Grayscale8);

    // A file that cannot be read fails the batch after the pages before it.
    auto broken = fromProfile(R"({"devices": [{"name": "Files", "feeder": true,
        "images": ["red.png", "missing.png", "blue.png"]}]})");
    // The page before the unreadable file is kept and the batch then fails, so blue.png is never
    // reached.
    const Scan partial = scan(*broken, params(true));
    EXPECT_EQ(partial.result.outcome, AcquireOutcome::Failed);
    EXPECT_EQ(partial.pages.size(), 1u);
}

TEST_F(VirtualScannerTest, PageSizeFollowsTheResolution)
{
    struct Case {
        const char* device;
        double dpiX, dpiY;
        int expectX, expectY;
        int width, height;
    };
    // A4 at 100 by 200 dpi gives lround(210/25.4*100) = 827 by lround(297/25.4*200) = 2339. A
    // fixed resolution of 150 overrides the 300 asked for, giving 1240 by 1754. Resolutions of 0
    // and -5 fall back to 10 dpi, so A5 is 58 by 83.
    for (const Case& c : {Case{R"({"name": "A4"})", 100, 200, 100, 200, 827, 2339},
                          Case{R"({"name": "Fixed", "resolution": 150})", 300, 300, 150, 150, 1240, 1754},
                          Case{R"({"name": "A5", "pageSizeMm": [148, 210]})", 0, -5, 10, 10, 58, 83}}) {
        auto acquisition = fromProfile(QByteArray(R"({"devices": [)") + c.device + "]}");
        ScanParameters p = params(false, false, 0);
        p.xResolution = c.dpiX;
        p.yResolution = c.dpiY;
        const Scan s = scan(*acquisition, p);
        ASSERT_EQ(s.pages.size(), 1u) << c.device;
        const Page& page = *s.pages[0];
        EXPECT_EQ(page.image().format(), QImage::Format_Mono) << c.device;
        EXPECT_EQ(page.dpiX(), c.expectX) << c.device;
        EXPECT_EQ(page.dpiY(), c.expectY) << c.device;
        EXPECT_EQ(page.width(), c.width) << c.device;
        EXPECT_EQ(page.height(), c.height) << c.device;
    }
}

// Fifty slow sheets leave time to cancel in the middle of the batch.
TEST_F(VirtualScannerTest, CancelDuringASlowBatch)
{
    auto acquisition = fromProfile(R"({"devices": [{"name": "Slow", "feeder": true, "feederSheets": 50,
        "delayMs": 20}]})");
    Acquisition* a = acquisition.get();
    // The cancel is queued with a zero-delay timer on the acquisition rather than called inside
    // the page callback, so it runs from the event loop while the batch is still going. The bound
    // of 10 allows for pages already under way when it lands.
    const Scan s = scan(*acquisition, params(true), [a](const PagePtr&, int n) {
        if (n == 2)
            QTimer::singleShot(0, a, [a] { a->cancel(); });
    });
    EXPECT_EQ(s.result.outcome, AcquireOutcome::Cancelled);
    EXPECT_GE(s.pages.size(), 2u);
    EXPECT_LT(s.pages.size(), 10u);
}

} // namespace

int main(int argc, char** argv) { return runTests(argc, argv); }
