// The scanning session without any window: its options through the settings file, scans from
// the virtual scanner and from SANE's test backend with their pushes in page order before the
// "scanComplete" reply, cancel, and commands that arrive during a scan.
#include "page/Page.h"
#include "protocol/Dispatcher.h"
#include "protocol/ImageCommands.h"
#include "protocol/JsonWriter.h"
#include "protocol/PushMessages.h"
#include "protocol/PushQueue.h"
#include "protocol/ScannerCommands.h"
#include "session/PageDocument.h"
#include "session/PageList.h"
#include "session/ScanSession.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace tavimo;

namespace {

// A configuration folder, and a virtual-scanner profile (none: SANE's test backend).
class Setup {
public:
    explicit Setup(const char* profile)
    {
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        if (!profile) {
            qunsetenv("TAVIMO_VIRTUAL_SCANNER");
            return;
        }
        const QString path = m_dir.filePath(QStringLiteral("profile.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(profile);
        qputenv("TAVIMO_VIRTUAL_SCANNER", path.toUtf8());
    }
    QString settingsValue(const char* key) const
    {
        QSettings s(m_dir.filePath(QStringLiteral("config/tavimo/bracfg.ini")), QSettings::IniFormat);
        return s.value(QStringLiteral("lastuse/") + QLatin1String(key)).toString();
    }

private:
    QTemporaryDir m_dir;
};

const char* kTwoDevices = R"({"devices":[{"name":"Flatbed A"},
    {"name":"Feeder B","feeder":true,"duplex":true,"feederSheets":3}]})";

// What went out, in order: every sent text, and a marker where the scan was reported done.
struct Wire {
    std::vector<std::string> texts;
    std::vector<std::string> kinds;   // cmd_type of each text
    void take(std::string text)
    {
        kinds.push_back(nlohmann::json::parse(text).value("cmd_type", ""));
        texts.push_back(std::move(text));
    }
};

bool openAndWait(ScanSession& session)
{
    QSignalSpy opened(&session, &ScanSession::opened);
    session.open();
    return (opened.count() > 0 || opened.wait(60000)) && opened.last().at(0).toBool();
}

void selectAndWait(ScanSession& session, int index)
{
    bool done = false;
    session.selectDevice(index, [&done] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
}

bool waitForScan(ScanSession& session, const std::function<bool()>& start)
{
    QSignalSpy finished(&session, &ScanSession::scanFinished);
    if (!start())
        return false;
    return finished.count() > 0 || finished.wait(60000);
}

} // namespace

class ScanSessionTest : public QObject {
    Q_OBJECT
private slots:
    void optionsRoundTripThroughTheSettingsFile_data();
    void optionsRoundTripThroughTheSettingsFile();
    void probeEnablesWhatTheDeviceAccepts();
    void feederScanPushesEveryPageInOrderBeforeScanComplete_data();
    void feederScanPushesEveryPageInOrderBeforeScanComplete();
    void cancelKeepsThePagesSoFar();
    void commandSentDuringAScanRunsAfterScanComplete();
    void aPushWhoseBuildFailsIsLeftOut();
    void aHeldPushHoldsBackTheOnesAfterItUntilReleased();
};

void ScanSessionTest::optionsRoundTripThroughTheSettingsFile_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("colour");
    QTest::addColumn<int>("dpiX");
    QTest::addColumn<int>("dpiY");
    QTest::addColumn<bool>("showDialog");
    QTest::newRow("second device, grey") << 1 << 1 << 200 << 300 << false;
    QTest::newRow("first device, black and white") << 0 << 0 << 75 << 150 << true;
    QTest::newRow("colour, zero resolution") << 1 << 2 << 0 << 0 << false;
}

// What a session keeps (device, colour, resolutions of the last scan, the dialog switch) is
// what the next session starts with.
void ScanSessionTest::optionsRoundTripThroughTheSettingsFile()
{
    QFETCH(int, device);
    QFETCH(int, colour);
    QFETCH(int, dpiX);
    QFETCH(int, dpiY);
    QFETCH(bool, showDialog);
    Setup setup(kTwoDevices);
    ScanOptions wanted;
    {
        ScanSession session;
        QVERIFY(openAndWait(session));
        selectAndWait(session, device);
        ScanOptions options = session.options();
        options.colorMode = ColorMode(colour);
        options.dpiX = dpiX;
        options.dpiY = dpiY;
        options.showDialog = showDialog;
        QVERIFY(waitForScan(session, [&] { return session.startScan(options); }));
        wanted = session.options();
    }
    QCOMPARE(setup.settingsValue("deviceIndex"), QString::number(device));
    if (colour != int(ColorMode::Color))   // the default is written only once changed
        QCOMPARE(setup.settingsValue("SelColorType"), QString::number(colour));
    QCOMPARE(setup.settingsValue("xdpi"), QString::number(dpiX));

    ScanSession next;
    QVERIFY(openAndWait(next));
    const ScanOptions& got = next.options();
    QCOMPARE(got.deviceIndex, wanted.deviceIndex);
    QCOMPARE(int(got.colorMode), int(wanted.colorMode));
    QCOMPARE(got.dpiX, wanted.dpiX);
    QCOMPARE(got.dpiY, wanted.dpiY);
    QCOMPARE(got.showDialog, wanted.showDialog);
}

void ScanSessionTest::probeEnablesWhatTheDeviceAccepts()
{
    Setup setup(kTwoDevices);
    ScanSession session;
    QVERIFY(openAndWait(session));
    QCOMPARE(session.deviceNames(), (QStringList{"Flatbed A", "Feeder B"}));
    QSignalSpy busy(&session, &ScanSession::busy);
    QSignalSpy idle(&session, &ScanSession::idle);
    session.setDuplex(true);
    selectAndWait(session, 1);
    QVERIFY(session.switchesEnabled().feederEnabled);
    QVERIFY(session.switchesEnabled().duplex);
    QVERIFY(session.options().feederEnabled);
    QVERIFY(!session.options().duplex);   // every probe starts the switches unchecked
    QCOMPARE(busy.count(), 1);
    QCOMPARE(idle.count(), 1);

    selectAndWait(session, 0);
    QVERIFY(!session.switchesEnabled().feederEnabled);
    QVERIFY(!session.options().feederEnabled);
    selectAndWait(session, 7);
    QCOMPARE(session.options().deviceIndex, -1);
    QCOMPARE(session.deviceName(), QString());
}

void ScanSessionTest::feederScanPushesEveryPageInOrderBeforeScanComplete_data()
{
    QTest::addColumn<bool>("sane");
    QTest::newRow("virtual scanner") << false;
    QTest::newRow("SANE test backend") << true;
}

// The protocol's path: the scan command, its pushes through the queue, its reply. Every push
// carries the count and position noted when its page arrived and is byte for byte the message
// built on the GUI thread; all of them leave before "scanComplete".
void ScanSessionTest::feederScanPushesEveryPageInOrderBeforeScanComplete()
{
    QFETCH(bool, sane);
    Setup setup(sane ? nullptr : kTwoDevices);
    ScanSession session;
    QVERIFY(openAndWait(session));
    Wire wire;
    Dispatcher dispatcher([&](ConnectionId, std::string text) { wire.take(std::move(text)); });
    PushQueue pushes([&](std::string text) { wire.take(std::move(text)); });
    std::vector<std::string> expected;
    QObject::connect(&session, &ScanSession::pageArrived, &session, [&](const PagePtr& page, int countBefore) {
        expected.push_back(toCompact(pageScannedMessage(*page, countBefore)));
        pushes.push(page, countBefore);
    });
    addScannerCommands(dispatcher, session, pushes, [] {});
    session.pages().append(Page::create(QImage(8, 8, QImage::Format_RGB888)));

    // The feeder switch is taken only where the probe of the chosen device enabled it.
    dispatcher.post(1, sane ? R"({"cmd_type":"selectScanDevice","deviceIndex":0})"
                            : R"({"cmd_type":"selectScanDevice","deviceIndex":1})");
    dispatcher.post(1, sane ? R"({"cmd_type":"startScan","config":{"deviceIndex":0,"dpi_x":30,"dpi_y":30,
                                   "colorMode":"GRAY","autoFeedEnable":true}})"
                            : R"({"cmd_type":"startScan","config":{"deviceIndex":1,"dpi_x":40,"dpi_y":40,
                                   "colorMode":"RGB","autoFeedEnable":true}})");
    QTRY_VERIFY_WITH_TIMEOUT(!wire.kinds.empty() && wire.kinds.back() == "scanComplete", 60000);

    const int added = session.pages().count() - 1;
    QVERIFY(added >= 2);
    QCOMPARE(int(wire.texts.size()), added + 2);
    QCOMPARE(wire.kinds.front(), "selectScanDevice");
    for (int i = 0; i < added; ++i) {
        QCOMPARE(wire.texts[1 + i], expected[i]);
        const auto push = nlohmann::json::parse(wire.texts[1 + i]);
        QCOMPARE(push["imageIndex"].get<int>(), 1 + i);
        QCOMPARE(push["imageCount"].get<int>(), 2 + i);
    }
    QCOMPARE(wire.texts.back(), "{\"imageBeforeCount\":1,\"cmd_type\":\"scanComplete\",\"imageAfterCount\":" +
                                    std::to_string(1 + added) + ",\"imageCount\":" + std::to_string(1 + added) + "}");
    QVERIFY(session.document().hasResults());
    QCOMPARE(session.pages().selected(), added);
}

void ScanSessionTest::cancelKeepsThePagesSoFar()
{
    Setup setup(R"({"devices":[{"name":"Slow","flatbed":false,"feeder":true,"feederSheets":50,"delayMs":20}]})");
    ScanSession session;
    QVERIFY(openAndWait(session));
    session.setShowDialog(false);
    QObject::connect(&session, &ScanSession::pageArrived, &session, [&](const PagePtr&, int countBefore) {
        if (countBefore == 1)
            session.cancelScan();
    });
    QSignalSpy finished(&session, &ScanSession::scanFinished);
    QVERIFY(session.startScan());
    QVERIFY(session.isScanning());
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).value<AcquireOutcome>(), AcquireOutcome::Cancelled);
    QVERIFY(session.pages().count() >= 2);
    QVERIFY(session.pages().count() < 10);
    QVERIFY(!session.isScanning());
    // The session scans again after a cancel.
    QVERIFY(session.startScan());
    QVERIFY(finished.wait(60000));
}

// Messages from other pages sent while the scan runs wait for its reply, in arrival order.
void ScanSessionTest::commandSentDuringAScanRunsAfterScanComplete()
{
    Setup setup(R"({"devices":[{"name":"Slow","flatbed":false,"feeder":true,"feederSheets":4,"delayMs":30}]})");
    ScanSession session;
    QVERIFY(openAndWait(session));
    Wire wire;
    Dispatcher dispatcher([&](ConnectionId, std::string text) { wire.take(std::move(text)); });
    PushQueue pushes([&](std::string text) { wire.take(std::move(text)); });
    QObject::connect(&session, &ScanSession::pageArrived, &session,
                     [&](const PagePtr& page, int countBefore) { pushes.push(page, countBefore); });
    addScannerCommands(dispatcher, session, pushes, [] {});
    addImageCommands(dispatcher, session);

    int postedAt = -1;
    QObject::connect(&session, &ScanSession::pageArrived, &session, [&](const PagePtr&, int countBefore) {
        if (countBefore == 0) {
            postedAt = int(wire.texts.size());
            dispatcher.post(2, R"({"cmd_type":"getImageCount"})");
            dispatcher.post(3, R"({"cmd_type":"getImageSize","index":3})");
        }
    });
    dispatcher.post(1, R"({"cmd_type":"startScan","config":{"autoFeedEnable":true}})");
    QTRY_VERIFY_WITH_TIMEOUT(wire.kinds.size() >= 7, 60000);
    QVERIFY(postedAt >= 0);
    QCOMPARE(wire.kinds, (std::vector<std::string>{"getImageById", "getImageById", "getImageById", "getImageById",
                                                   "scanComplete", "getImageCount", "getImageSize"}));
    QCOMPARE(wire.texts[5], R"({"cmd_type":"getImageCount","imageCount":4,"currentSelected":3})");
    QVERIFY(!dispatcher.isBusy());
}

// A page that cannot be encoded sends nothing and holds back nothing; the wait for the queue
// ends once the pages after it are out.
void ScanSessionTest::aPushWhoseBuildFailsIsLeftOut()
{
    Wire wire;
    PushQueue pushes([&](std::string text) { wire.take(std::move(text)); });
    QImage good(16, 16, QImage::Format_RGB888);
    good.fill(Qt::red);
    const PagePtr page = Page::create(good);
    const PagePtr broken = Page::create(QImage());
    bool idle = false;
    pushes.push(page, 0);
    pushes.push(broken, 1);
    pushes.pushEdited(page, 0);
    pushes.push(page, 2);
    pushes.whenIdle([&] { idle = true; });
    QTRY_VERIFY_WITH_TIMEOUT(idle, 30000);
    QCOMPARE(wire.kinds, (std::vector<std::string>{"getImageById", "imageEdited", "getImageById"}));
    QCOMPARE(wire.texts[0], toCompact(pageScannedMessage(*page, 0)));
    QCOMPARE(wire.texts[1], toCompact(pageEditedMessage(*page, 0)));
    QCOMPARE(wire.texts[2], toCompact(pageScannedMessage(*page, 2)));
    QVERIFY(pushes.isIdle());
}

// A page pushed with a hold (its journal entry not yet on the disk) goes out only once released;
// the pushes after it wait with it, and go in order.
void ScanSessionTest::aHeldPushHoldsBackTheOnesAfterItUntilReleased()
{
    Wire wire;
    PushQueue pushes([&](std::string text) { wire.take(std::move(text)); });
    QImage image(16, 16, QImage::Format_RGB888);
    image.fill(Qt::blue);
    const PagePtr page = Page::create(image);
    std::function<void()> release;
    pushes.push(page, 0);
    pushes.push(page, 1, [&](std::function<void()> r) { release = std::move(r); });
    pushes.pushEdited(page, 0);
    QTRY_COMPARE_WITH_TIMEOUT(wire.kinds.size(), std::size_t(1), 30000);
    QTest::qWait(100);   // built long since: only the hold keeps them back
    QCOMPARE(wire.kinds.size(), std::size_t(1));
    QVERIFY(!pushes.isIdle());
    QVERIFY(release);
    release();
    QCOMPARE(wire.kinds, (std::vector<std::string>{"getImageById", "getImageById", "imageEdited"}));
    QCOMPARE(wire.texts[1], toCompact(pageScannedMessage(*page, 1)));
    QVERIFY(pushes.isIdle());
}

int main(int argc, char** argv)
{
    // libsane reads its configuration once: write it before anything opens the library.
    static QTemporaryDir sane;
    QFile dll(sane.filePath(QStringLiteral("dll.conf")));
    QFile conf(sane.filePath(QStringLiteral("test.conf")));
    if (!dll.open(QIODevice::WriteOnly) || !conf.open(QIODevice::WriteOnly))
        return 2;
    dll.write("test\n");
    conf.write("number_of_devices 2\ngeometry_max 300.0\nbr_x 60.0\nbr_y 80.0\n");
    dll.close();
    conf.close();
    qputenv("SANE_CONFIG_DIR", sane.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    ScanSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_scan_session.moc"
