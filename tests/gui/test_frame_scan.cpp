// Preparing the frame (scanner list, settings file, capability probe) and the scan run, with
// the virtual scanner behind the acquisition.
#include "FrameTestSupport.h"
#include "ScriptedPrompts.h"

#include "gui/FrmHint.h"
#include "platform/scanner/Acquisition.h"
#include "gui/ImageViewer.h"
#include "session/PageDocument.h"
#include "session/ScanSettingsFile.h"
#include "gui/FrameScaner.h"
#include "session/PageEditor.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Virtual-scanner profiles in JSON: one flatbed only; a flatbed plus a feeder with duplex and
// three sheets; a feeder-only device with three sheets; and no devices at all.
const char* kOneFlatbed = R"({"devices":[{"name":"Flatbed A"}]})";
const char* kTwoScanners = R"({"devices":[{"name":"Flatbed A"},
    {"name":"Feeder B","feeder":true,"duplex":true,"feederSheets":3}]})";
const char* kFeederOnly = R"({"devices":[{"name":"Feeder","flatbed":false,"feeder":true,"feederSheets":3}]})";
const char* kNoScanner = R"({"devices":[]})";

// A temporary configuration folder and virtual-scanner profile for one frame.
class Setup {
public:
    // Writes the profile into a fresh temporary folder and points TAVIMO_VIRTUAL_SCANNER and
    // XDG_CONFIG_HOME at it; every test builds it before the frame. The settings file is written
    // only when settings is not null, so the default {} leaves no file, while an empty non-null
    // string would create an empty one.
    explicit Setup(const char* profile, const QString& settings = {})
    {
        const QString profilePath = m_dir.filePath(QStringLiteral("profile.json"));
        QFile f(profilePath);
        f.open(QIODevice::WriteOnly);
        f.write(profile);
        f.close();
        qputenv("TAVIMO_VIRTUAL_SCANNER", profilePath.toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        // isNull, not isEmpty, tells "no settings file" apart from "an empty settings file".
        if (!settings.isNull()) {
            // The settings file lives two folders below the temporary root, and those folders do
            // not exist until they are created here.
            QDir().mkpath(m_dir.filePath(QStringLiteral("config/tavimo")));
            QFile s(settingsPath());
            s.open(QIODevice::WriteOnly);
            s.write(settings.toUtf8());
        }
    }
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("config/tavimo/bracfg.ini")); }
    // The keys of the section lastuse with their stored texts.
    QMap<QString, QString> section() const
    {
        QMap<QString, QString> values;
        QSettings s(settingsPath(), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("lastuse"));
        for (const QString& key : s.childKeys())
            values[key] = s.value(key).toString();
        return values;
    }

private:
    // Removed together with its contents when the Setup is destroyed, while the environment
    // variables keep pointing at it.
    QTemporaryDir m_dir;
};

using Section = QMap<QString, QString>;

} // namespace

class FrameScanTest : public QObject {
    Q_OBJECT
private slots:
    // init and cleanup run around every test function, so each test starts with an empty list of
    // asked prompts.
    void init() { m_prompts = std::make_unique<ScriptedPrompts>(); }
    void cleanup() { m_prompts.reset(); }

    void firstStartWritesOnlyTheDeviceIndex();
    void panelShowsTheSessionAndWritesChangesBack();
    void savedSettings_data();
    void savedSettings();
    void optionWritesFollowRealChanges();
    void probeSetsOptionBoxes_data();
    void probeSetsOptionBoxes();
    void noScanner();
    void scanIntoEmptyList();
    void scanInsertsBeforeSelectedPage();
    void colourModeReachesTheDevice_data();
    void colourModeReachesTheDevice();
    void runWithoutAllPages_data();
    void runWithoutAllPages();
    void fileTransferNegotiatesNothing();
    void blankPagesChoiceShowsAndSavesTheSetting();

private:
    std::unique_ptr<ScriptedPrompts> m_prompts;
};

// First start with no settings file: defaults are rb3 (colour index 2), 100 x 100 dpi and the
// device dialog on, and of all the settings only deviceIndex is written.
void FrameScanTest::firstStartWritesOnlyTheDeviceIndex()
{
    Setup setup(kOneFlatbed);
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));

    QVERIFY(m_prompts->asked.empty());
    QVERIFY(frame.ui().btnScan->isEnabled());
    QCOMPARE(frame.ui().cbb1->count(), 1);
    QCOMPARE(frame.ui().cbb1->currentIndex(), 0);
    QVERIFY(frame.ui().chkShowDialog->isChecked());
    QVERIFY(frame.ui().rb3->isChecked());
    QCOMPARE(frame.colorModeIndex(), 2);
    QCOMPARE(frame.ui().se1->value(), 100);
    QCOMPARE(frame.ui().se2->value(), 100);
    QVERIFY(!frame.session().document().hasResults());
    QCOMPARE(setup.section(), (Section{{QStringLiteral("deviceIndex"), QStringLiteral("0")}}));
    QVERIFY(!frame.FrmHint()->isVisible());
    QCOMPARE(frame.session().acquisition()->identity().productName, QStringLiteral("tavimo控件"));
    QCOMPARE(frame.session().acquisition()->identity().version, QStringLiteral("1.9"));
    QCOMPARE(frame.session().acquisition()->identity().productFamily, QStringLiteral("kelvora"));
    // The page editor's undo limit is 7.
    QCOMPARE(frame.session().document().editor().undoLimit(), 7);
}

// Columns: the stored ini text, the widget states expected after start, and the lastuse section
// expected afterwards. Only keys that were present and unreadable are rewritten with defaults;
// keys that were missing stay missing.
void FrameScanTest::savedSettings_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("device");
    QTest::addColumn<bool>("showDialog");
    QTest::addColumn<int>("colour");
    QTest::addColumn<int>("xdpi");
    QTest::addColumn<int>("ydpi");
    QTest::addColumn<Section>("after");

    QTest::newRow("all keys") << "[lastuse]\ndeviceIndex=1\nshowdialog=0\nSelColorType=1\nxdpi=200\nydpi=300\ncustomrotate=45\n"
                              << 1 << false << 1 << 200 << 300
                              << Section{{"deviceIndex", "1"}, {"showdialog", "0"}, {"SelColorType", "1"},
                                         {"xdpi", "200"}, {"ydpi", "300"}, {"customrotate", "45"}};
    // An out-of-range colour 7 falls back to rb3 in the panel but is left as 7 in the file.
    QTest::newRow("colour 7 keeps rb3") << "[lastuse]\nSelColorType=7\n" << 0 << true << 2 << 100 << 100
                                        << Section{{"deviceIndex", "0"}, {"SelColorType", "7"}};
    QTest::newRow("black and white") << "[lastuse]\nSelColorType=0\n" << 0 << true << 0 << 100 << 100
                                     << Section{{"deviceIndex", "0"}, {"SelColorType", "0"}};
    // The profile has two scanners (indexes 0 and 1), so 5 selects none and -1 is written over it.
    QTest::newRow("index past the scanners selects none") << "[lastuse]\ndeviceIndex=5\n" << -1 << true << 2 << 100 << 100
                                                          << Section{{"deviceIndex", "-1"}};
    QTest::newRow("negative index selects none") << "[lastuse]\ndeviceIndex=-3\n" << -1 << true << 2 << 100 << 100
                                                 << Section{{"deviceIndex", "-1"}};
    // Repairs: deviceIndex x becomes 0, xdpi abc becomes 100, SelColorType grey becomes 2, and
    // customrotate ? becomes 0.
    QTest::newRow("bad values are repaired") << "[lastuse]\ndeviceIndex=x\nxdpi=abc\nSelColorType=grey\ncustomrotate=?\n"
                                             << 0 << true << 2 << 100 << 100
                                             << Section{{"deviceIndex", "0"}, {"xdpi", "100"},
                                                        {"SelColorType", "2"}, {"customrotate", "0"}};
}

void FrameScanTest::savedSettings()
{
    QFETCH(QString, stored);
    QFETCH(int, device);
    QFETCH(bool, showDialog);
    QFETCH(int, colour);
    QFETCH(int, xdpi);
    QFETCH(int, ydpi);
    QFETCH(Section, after);

    // Two scanners are used so that a stored deviceIndex of 1 is valid.
    Setup setup(kTwoScanners, stored);
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    QCOMPARE(frame.ui().cbb1->currentIndex(), device);
    QCOMPARE(frame.ui().chkShowDialog->isChecked(), showDialog);
    QCOMPARE(frame.colorModeIndex(), colour);
    QCOMPARE(frame.ui().se1->value(), xdpi);
    QCOMPARE(frame.ui().se2->value(), ydpi);
    QCOMPARE(setup.section(), after);
}

void FrameScanTest::optionWritesFollowRealChanges()
{
    Setup setup(kOneFlatbed);
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));

    // Both are already set by the defaults, so nothing changes and the section keeps only
    // deviceIndex (size 1).
    frame.ui().rb3->setChecked(true);          // already checked: nothing written
    frame.ui().chkShowDialog->setChecked(true);
    QCOMPARE(setup.section().size(), 1);

    // A change made from code is written just as a click is.
    frame.ui().rb2->setChecked(true);          // by code, as the commands do
    QCOMPARE(setup.section().value("SelColorType"), QStringLiteral("1"));
    frame.ui().rb1->click();                   // by the user
    QCOMPARE(setup.section().value("SelColorType"), QStringLiteral("0"));
    QCOMPARE(frame.colorModeIndex(), 0);
    frame.ui().chkShowDialog->setChecked(false);
    QCOMPARE(setup.section().value("showdialog"), QStringLiteral("0"));
    frame.ui().chkShowDialog->click();
    QCOMPARE(setup.section().value("showdialog"), QStringLiteral("1"));
    // Resolutions are written by the scan run only.
    frame.ui().se1->setValue(250);
    QVERIFY(!setup.section().contains("xdpi"));
}

void FrameScanTest::probeSetsOptionBoxes_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<int>("device");
    // Enabled and checked are expected to match: true means both, false means neither.
    QTest::addColumn<bool>("feederEnabled");   // enabled and checked
    QTest::addColumn<bool>("duplexEnabled");
    QTest::addColumn<bool>("deviceDeskews");   // else the program straightens and crops (tool tip says so)

    // Device 0 of the two-scanner profile has no feeder flag, so feeder and duplex are both
    // disabled.
    QTest::newRow("flatbed") << QByteArray(kTwoScanners) << 0 << false << false << false;
    QTest::newRow("feeder with duplex") << QByteArray(kTwoScanners) << 1 << true << true << false;
    // A device that straightens and detects borders itself, so its two boxes carry no tool tip.
    QTest::newRow("feeder with deskew")
        << QByteArray(R"({"devices":[{"name":"D","feeder":true,"deskew":true,"borderDetection":true}]})") << 0 << true
        << false << true;
}

void FrameScanTest::probeSetsOptionBoxes()
{
    QFETCH(QByteArray, profile);
    QFETCH(int, device);
    QFETCH(bool, feederEnabled);
    QFETCH(bool, duplexEnabled);
    QFETCH(bool, deviceDeskews);

    Setup setup(profile.constData());
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    // Leftover checks from an earlier scanner must not survive a probe that disables them.
    frame.ui().chkDupx->setChecked(true);
    frame.ui().chkAutoFeed->setChecked(true);
    frame.ui().cbb1->setCurrentIndex(device);
    QVERIFY(probeAndWait(frame));

    // The probe saves the chosen device index.
    QCOMPARE(setup.section().value("deviceIndex"), QString::number(device));
    QCOMPARE(frame.ui().chkFeedEnabled->isEnabled(), feederEnabled);
    QCOMPARE(frame.ui().chkFeedEnabled->isChecked(), feederEnabled);
    QCOMPARE(frame.ui().chkAutoFeed->isEnabled(), feederEnabled);
    QCOMPARE(frame.ui().chkAutoFeed->isChecked(), feederEnabled);   // kept when enabled, cleared when not
    QCOMPARE(frame.ui().chkDupx->isEnabled(), duplexEnabled);
    QVERIFY(!frame.ui().chkDupx->isChecked());
    // Deskew and border detection are always offered: by the device, or by this program.
    QVERIFY(frame.ui().chkAutoDeskew->isEnabled());
    QVERIFY(!frame.ui().chkAutoDeskew->isChecked());
    // The tool tip is empty exactly when the device deskews by itself.
    QCOMPARE(frame.ui().chkAutoDeskew->toolTip().isEmpty(), deviceDeskews);
    QVERIFY(frame.ui().chkBorderDetection->isEnabled());
    QVERIFY(!frame.ui().chkBorderDetection->isChecked());
    QCOMPARE(frame.ui().chkBorderDetection->toolTip().isEmpty(), deviceDeskews);
    // The probe leaves its busy text in the notice after hiding it.
    QCOMPARE(frame.FrmHint()->text(), QStringLiteral("读取设备特性,请稍候......"));
    QVERIFY(!frame.FrmHint()->isVisible());
}

// The panel is a view: what the commands set in the session shows in the widgets (without
// running their handlers twice), and what the person changes in the widgets reaches the session.
void FrameScanTest::panelShowsTheSessionAndWritesChangesBack()
{
    Setup setup(kTwoScanners);
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    ScanSession& session = frame.session();

    // Session setters must show in the widgets; SelColorType is saved at once, while deviceIndex
    // waits for a probe.
    session.setColorMode(ColorMode::Gray);
    session.setResolution(333, 444);
    session.setShowDialog(false);
    session.setDeviceIndex(1);
    QVERIFY(frame.ui().rb2->isChecked());
    QCOMPARE(frame.ui().se1->value(), 333);
    QCOMPARE(frame.ui().se2->value(), 444);
    QVERIFY(!frame.ui().chkShowDialog->isChecked());
    QCOMPARE(frame.ui().cbb1->currentIndex(), 1);
    QCOMPARE(setup.section().value("SelColorType"), QStringLiteral("1"));
    QCOMPARE(setup.section().value("deviceIndex"), QStringLiteral("0"));   // not probed: not saved

    QVERIFY(probeAndWait(frame));
    QVERIFY(frame.ui().chkDupx->isEnabled());
    // From here on the changes go the other way, from widgets into session options, both by clicks
    // and by setValue.
    frame.ui().chkDupx->click();
    frame.ui().rb1->click();
    frame.ui().se1->setValue(120);
    frame.ui().btnInsertMode->click();
    frame.ui().rb_trans_native->click();
    const ScanOptions& o = session.options();
    QVERIFY(o.duplex);
    QCOMPARE(o.colorMode, ColorMode::BlackWhite);
    QCOMPARE(o.dpiX, 120);
    QVERIFY(o.insertMode);
    QCOMPARE(o.transfer, TransferMode::Native);
    QCOMPARE(setup.section().value("deviceIndex"), QStringLiteral("1"));
    QCOMPARE(setup.section().value("SelColorType"), QStringLiteral("0"));
}

// With an empty device list, start raises one error prompt, disables scanning and leaves no
// settings file at all, unlike a first start with a scanner.
void FrameScanTest::noScanner()
{
    Setup setup(kNoScanner);
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    QCOMPARE(m_prompts->asked.size(), size_t(1));
    QCOMPARE(m_prompts->asked[0].caption, QStringLiteral("错误"));
    QCOMPARE(m_prompts->asked[0].text,
             QStringLiteral("没有检测到扫描设备,请检查设备驱动是否安装正确及设备是否已开机!"));
    QCOMPARE(m_prompts->asked[0].icon, PromptIcon::Error);
    QVERIFY(!frame.ui().btnScan->isEnabled());
    QCOMPARE(frame.ui().cbb1->count(), 0);
    QVERIFY(!QFile::exists(setup.settingsPath()));

    // startScan is called directly, past the disabled button, to check its own guard: a second
    // prompt appears and nothing is acquired.
    frame.startScan();
    QCOMPARE(m_prompts->asked.size(), size_t(2));
    QCOMPARE(m_prompts->asked[1].caption, QStringLiteral("提示"));
    QCOMPARE(m_prompts->asked[1].text, QStringLiteral("未检测到扫描仪!"));
    QCOMPARE(m_prompts->asked[1].icon, PromptIcon::Error);
    QVERIFY(!frame.ui().btnScan->isEnabled());
    QVERIFY(!frame.session().document().hasResults());
    QCOMPARE(frame.ui().lblCountLabel->text(), QStringLiteral("数量:0"));
}

void FrameScanTest::scanIntoEmptyList()
{
    Setup setup(kFeederOnly);
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    // The feeder-only device leaves the feeder box checked after start, so three sheets arrive.
    QVERIFY(frame.ui().chkFeedEnabled->isChecked());
    frame.ui().se1->setValue(200);
    frame.ui().se2->setValue(300);

    QList<int> countsAtHook;
    // countBefore must equal the current count, so the signal fires before each page is added; the
    // counts seen are 0, 1 and 2.
    QObject::connect(&frame.session(), &ScanSession::pageArrived, &frame, [&](const PagePtr& image, int countBefore) {
        QVERIFY(image);
        QCOMPARE(countBefore, frame.pages().count());
        countsAtHook << frame.pages().count();
    });
    QVERIFY(scanAndWait(frame, [&] { frame.ui().btnScan->click(); }));

    QCOMPARE(countsAtHook, (QList<int>{0, 1, 2}));
    QCOMPARE(frame.pages().count(), 3);
    // In append mode the last page, index 2, is selected and shown in the viewer.
    QCOMPARE(frame.pages().selected(), 2);
    QCOMPARE(frame.ui().ImageEnView1->image(), frame.pages().at(2)->image());
    QCOMPARE(frame.ui().lblCountLabel->text(), QStringLiteral("数量:3"));
    QVERIFY(frame.session().document().hasResults());
    QVERIFY(frame.ui().btnScan->isEnabled());
    QVERIFY(!frame.FrmHint()->isVisible());
    // After the run, the timed notice is hidden and its timer stopped, but its text remains.
    QVERIFY(!frame.FrmHint()->tmr1->isActive());
    QCOMPARE(frame.FrmHint()->text(), QStringLiteral("开始扫描,请耐心等待扫描完成..."));
    for (const PagePtr& p : frame.pages().snapshot()) {
        QCOMPARE(p->output(), (OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw}));
        QCOMPARE(p->dpiX(), 200);
        QCOMPARE(p->dpiY(), 300);
    }
    // The resolutions are written to the settings file by the scan run.
    QCOMPARE(setup.section().value("xdpi"), QStringLiteral("200"));
    QCOMPARE(setup.section().value("ydpi"), QStringLiteral("300"));
    QVERIFY(m_prompts->asked.empty());
    // The pages can be encoded now.
    QVERIFY(!frame.session().document().encodePageBase64(3).empty());
}

void FrameScanTest::scanInsertsBeforeSelectedPage()
{
    Setup setup(R"({"devices":[{"name":"Feeder","feeder":true,"feederSheets":2}]})");
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    // Pages A, B and C with B (index 1) selected.
    fill(frame.pages(), "ABC", 1);
    frame.ui().btnInsertMode->click();
    QVERIFY(frame.ui().btnInsertMode->isChecked());

    QStringList orderAtHook;
    QObject::connect(&frame.session(), &ScanSession::pageArrived, &frame,
                     [&](const PagePtr&, int) { orderAtHook << order(frame.pages()); });
    QVERIFY(scanAndWait(frame));

    // Scanned pages read '?' (not one of the letter colours).
    QCOMPARE(orderAtHook, (QStringList{"ABC", "A?BC"}));
    QCOMPARE(order(frame.pages()), QStringLiteral("A??BC"));
    QCOMPARE(frame.pages().selected(), 3);
    QCOMPARE(letterOf(frame.ui().ImageEnView1->image()), 'B');
    QCOMPARE(frame.ui().lblCountLabel->text(), QStringLiteral("数量:5"));
    for (const PagePtr& p : frame.pages().snapshot())
        QCOMPARE(p->output(), (OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw}));
}

void FrameScanTest::colourModeReachesTheDevice_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("kind");
    QTest::newRow("rb1") << 1 << int(PixelKind::BlackWhite);
    QTest::newRow("rb2") << 2 << int(PixelKind::Gray);
    QTest::newRow("rb3") << 3 << int(PixelKind::Color);
}

void FrameScanTest::colourModeReachesTheDevice()
{
    QFETCH(int, button);
    QFETCH(int, kind);
    Setup setup(kOneFlatbed);
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    // The data column counts buttons from 1, so it is shifted by one to index the array.
    QRadioButton* buttons[] = {frame.ui().rb1, frame.ui().rb2, frame.ui().rb3};
    buttons[button - 1]->setChecked(true);
    // Low resolution keeps the scanned images small.
    frame.ui().se1->setValue(50);
    frame.ui().se2->setValue(50);
    QVERIFY(scanAndWait(frame));
    QCOMPARE(frame.pages().count(), 1);
    QCOMPARE(int(frame.pages().at(0)->kind()), kind);
}

// The device delivers fewer pages than asked (or none): the run still finishes its steps, and a
// device's problem is told in the window's notice.
void FrameScanTest::runWithoutAllPages_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("notice");   // empty: the run's own notices only
    // Cancelling the device's dialog and an empty feeder both give no pages and no notice; the jam
    // keeps the two pages read before it.
    QTest::newRow("device dialog cancelled")
        << QByteArray(R"({"devices":[{"name":"D","feeder":true,"feederSheets":3,"dialog":"cancel"}]})") << 0 << QString();
    QTest::newRow("empty feeder")
        << QByteArray(R"({"devices":[{"name":"D","flatbed":false,"feeder":true,"feederSheets":0}]})") << 0 << QString();
    QTest::newRow("jam after two pages")
        << QByteArray(R"({"devices":[{"name":"D","feeder":true,"feederSheets":5,"fault":{"jamAfter":2}}]})") << 2
        << QStringLiteral("扫描仪卡纸,请取出卡住的纸张后重新扫描。");
    QTest::newRow("cover open")
        << QByteArray(R"({"devices":[{"name":"D","feeder":true,"feederSheets":5,"fault":"coverOpen"}]})") << 0
        << QStringLiteral("扫描仪盖板未关闭,请关好后重新扫描。");
}

void FrameScanTest::runWithoutAllPages()
{
    QFETCH(QByteArray, profile);
    QFETCH(int, pages);
    QFETCH(QString, notice);
    Setup setup(profile.constData());
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    // One page A is placed at index 0, so new pages are appended after it and the last one has
    // index pages.
    fill(frame.pages(), "A", 0);
    QVERIFY(scanAndWait(frame));

    QCOMPARE(frame.pages().count(), 1 + pages);
    QCOMPARE(frame.pages().selected(), pages);   // the last page (insert mode up)
    QCOMPARE(frame.ui().lblCountLabel->text(), QStringLiteral("数量:%1").arg(1 + pages));
    QVERIFY(frame.session().document().hasResults());
    // The device's notice may arrive after the run ends, so the test polls for up to 10 seconds.
    if (!notice.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(frame.FrmHint()->text(), notice, 10000);
    QVERIFY(frame.ui().btnScan->isEnabled());
    // Device problems reach the notice and never a prompt.
    QVERIFY(m_prompts->asked.empty());
    QCOMPARE(frame.pages().at(0)->output(), (OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw}));
}

// File transfer leaves the device as it is: resolution and colour mode of the panel are not
// sent, the device's own dialog still is.
void FrameScanTest::fileTransferNegotiatesNothing()
{
    // D cancels its dialog and E scans normally; E is probed first so that its resolution is
    // negotiated at 150.
    Setup setup(R"({"devices":[{"name":"D","dialog":"cancel"},{"name":"E"}]})");
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    frame.ui().cbb1->setCurrentIndex(1);
    QVERIFY(probeAndWait(frame));
    frame.ui().se1->setValue(150);
    frame.ui().se2->setValue(150);
    QVERIFY(scanAndWait(frame));
    QCOMPARE(frame.pages().count(), 1);
    QCOMPARE(frame.pages().at(0)->dpiX(), 150);

    // With file transfer, the page keeps the earlier 150 dpi and colour even though
    // black-and-white at 60x70 is chosen, yet xdpi 60 is still saved.
    frame.ui().rb_trans_file->setChecked(true);
    frame.ui().rb1->setChecked(true);
    frame.ui().se1->setValue(60);
    frame.ui().se2->setValue(70);
    QVERIFY(scanAndWait(frame));
    QCOMPARE(frame.pages().count(), 2);
    const PagePtr page = frame.pages().at(1);
    QCOMPARE(page->dpiX(), 150);
    QCOMPARE(page->dpiY(), 150);
    QCOMPARE(page->kind(), PixelKind::Color);
    QCOMPARE(setup.section().value("xdpi"), QStringLiteral("60"));   // still written

    // The dialog choice still applies: the first device cancels in its dialog.
    frame.ui().cbb1->setCurrentIndex(0);
    QVERIFY(probeAndWait(frame));
    QVERIFY(scanAndWait(frame));
    QCOMPARE(frame.pages().count(), 2);
}

// 空白页 保留/标记/删除: shows the saved setting at start, a click saves it in the section
// processing (lastuse untouched), and a change made elsewhere (a web page's scan) shows.
void FrameScanTest::blankPagesChoiceShowsAndSavesTheSetting()
{
    // Only the processing section is stored, and it shows as the mark choice at start.
    Setup setup(kOneFlatbed, QStringLiteral("[processing]\nblankPages=mark\n"));
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    QVERIFY(frame.ui().rbBlankMark->isChecked());
    QCOMPARE(frame.ui().grpProcessing->title(), QStringLiteral("页面处理"));

    const Section before = setup.section();
    // The click writes processing/blankPages=remove and leaves lastuse exactly as it was.
    frame.ui().rbBlankRemove->click();
    QCOMPARE(frame.session().processing().blankPages, BlankPages::Remove);
    QSettings saved(setup.settingsPath(), QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("processing/blankPages")).toString(), QStringLiteral("remove"));
    QCOMPARE(setup.section(), before);

    // A change made through the session rather than the panel must also move the radio buttons.
    ProcessingSettings processing = frame.session().processing();
    processing.blankPages = BlankPages::Keep;
    frame.session().setProcessing(processing);
    QVERIFY(frame.ui().rbBlankKeep->isChecked());
    QVERIFY(!frame.ui().rbBlankRemove->isChecked());
}

QTEST_MAIN(FrameScanTest)
#include "test_frame_scan.moc"
