// Scanned pages cleaned on their way in. A virtual duplex feeder delivers turned sheets on a dark
// backing with blank backs (images made here); through the scan command the pushes and the list
// get the fronts straight and cut to the sheet, the backs left out or marked, in page order,
// and "scanComplete" counts the pages kept. With nothing asked, or with a device that straightens
// and crops itself, the pages are the scanner's own pixels.

#include "ProcessingFixtures.h"
#include "page/Page.h"
#include "protocol/Dispatcher.h"
#include "protocol/JsonWriter.h"
#include "protocol/PushMessages.h"
#include "protocol/PushQueue.h"
#include "protocol/ScannerCommands.h"
#include "session/PageDocument.h"
#include "session/PageList.h"
#include "session/ScanSession.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Resolution of every side image and of the virtual device.
constexpr int kDpi = 150;
const double kTurns[] = {3, -2, 4};           // each front's turn, degrees
// Different heights let each kept front be matched to its sheet by size.
const double kHeightsMm[] = {150, 165, 180};   // each front's sheet height: tells them apart

// A feeder whose sheets are the images written here: front, back, front, back, ...
class Feeder {
public:
    // Writes six side images, front then back for each sheet, and a device profile naming them;
    // every test builds its Feeder before its ScanSession. XDG_CONFIG_HOME is pointed into the
    // temporary folder.
    explicit Feeder(bool deviceCleans)
    {
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            const QImage sheet = textSheet({140, kHeightsMm[i]}, kDpi, 14);
            m_sheets.push_back(sheet.size());
            // Each back is a plain near-white page of its front's size, turned the opposite way.
            QImage blank(sheet.size(), QImage::Format_RGB888);
            blank.fill(qRgb(246, 246, 243));
            m_images.push_back(onBackground(sheet, kTurns[i], 12, kDpi));
            m_images.push_back(onBackground(blank, -kTurns[i], 12, kDpi));
        }
        for (int i = 0; i < int(m_images.size()); ++i) {
            const QString path = m_dir.filePath(QStringLiteral("side%1.png").arg(i));
            m_images[std::size_t(i)].save(path);
            // Paths are quoted so they can be joined into the profile's JSON image array.
            files << QStringLiteral("\"%1\"").arg(path);
        }
        // %2 appears twice, so deskew and borderDetection are both true or both false; three
        // duplex sheets give six sides.
        const QString profile = QStringLiteral(R"({"devices":[{"name":"Duplex feeder","flatbed":false,"feeder":true,
            "duplex":true,"feederSheets":3,"resolution":%1,"deskew":%2,"borderDetection":%2,"images":[%3]}]})")
                                    .arg(kDpi)
                                    .arg(deviceCleans ? "true" : "false")
                                    .arg(files.join(','));
        const QString path = m_dir.filePath(QStringLiteral("profile.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(profile.toUtf8());
        // TAVIMO_VIRTUAL_SCANNER names the profile just written.
        qputenv("TAVIMO_VIRTUAL_SCANNER", path.toUtf8());
    }
    const std::vector<QImage>& images() const { return m_images; }
    const std::vector<QSize>& sheets() const { return m_sheets; }

private:
    // The folder, and with it the images and profile, lasts as long as the Feeder; QTemporaryDir
    // removes it on destruction.
    QTemporaryDir m_dir;
    std::vector<QImage> m_images;
    std::vector<QSize> m_sheets;
};

bool openAndWait(ScanSession& session)
{
    QSignalSpy opened(&session, &ScanSession::opened);
    session.open();
    // open may emit opened before returning, so an emission already recorded is used without
    // waiting; otherwise it waits up to 60 s. The result is the first argument of the last
    // emission.
    return (opened.count() > 0 || opened.wait(60000)) && opened.last().at(0).toBool();
}

// Runs one scan through the scan command; gives the pushes (parsed) and the reply.
struct ScanOutput {
    std::vector<nlohmann::json> pushes;
    std::vector<PagePtr> pushedPages;
    nlohmann::json reply;
};

void scanThroughCommand(ScanSession& session, const std::string& config, ScanOutput& out)
{
    bool complete = false;
    // Messages sent back on the connection are parsed, and only the one whose cmd_type is
    // scanComplete is kept; it also ends the wait.
    Dispatcher dispatcher([&](ConnectionId, std::string text) {
        auto message = nlohmann::json::parse(text);
        if (message.value("cmd_type", "") == "scanComplete") {
            out.reply = message;
            complete = true;
        }
    });
    PushQueue pushes([&](std::string text) { out.pushes.push_back(nlohmann::json::parse(text)); });
    // The dispatcher is the connection's context, so the connection ends when it is destroyed on
    // return and the lambda never reaches this function's locals afterwards.
    QObject::connect(&session, &ScanSession::pageArrived, &dispatcher, [&](const PagePtr& page, int countBefore) {
        out.pushedPages.push_back(page);
        pushes.push(page, countBefore);
    });
    addScannerCommands(dispatcher, session, pushes, [] {});
    // config is spliced in as raw JSON text, so it must be one complete object.
    dispatcher.post(1, R"({"cmd_type":"startScan","config":)" + config + "}");
    // Processes events until scanComplete arrives or 120 s pass.
    QTRY_VERIFY_WITH_TIMEOUT(complete, 120000);
}

bool sameImage(const QImage& a, const QImage& b)
{
    // Compares pixels only, whatever the two formats are.
    return a.convertToFormat(QImage::Format_RGB888) == b.convertToFormat(QImage::Format_RGB888);
}

} // namespace

class ScanCleaningTest : public QObject {
    Q_OBJECT
private slots:
    void duplexBatchComesOutStraightCutAndWithoutBlankBacks();
    void blankBacksAreMarkedWhenAsked();
    void pagesAreTheScannersOwnWhenNothingIsAskedOrTheDeviceCleans_data();
    void pagesAreTheScannersOwnWhenNothingIsAskedOrTheDeviceCleans();
};

// Left without its closing brace so each test can append more fields and close it.
constexpr const char* kCleanConfig = R"({"deviceIndex":0,"dpi_x":150,"dpi_y":150,"colorMode":"RGB",
    "autoFeedEnable":true,"autoFeed":true,"dupxMode":true,"autoDeskew":true,"autoBorderDetection":true)";

void ScanCleaningTest::duplexBatchComesOutStraightCutAndWithoutBlankBacks()
{
    Feeder feeder(false);
    ScanSession session;
    QVERIFY(openAndWait(session));
    // The device cannot straighten or crop: the program offers both.
    QVERIFY(!session.deviceSwitches().autoDeskew);
    QVERIFY(session.switchesEnabled().autoDeskew);
    QVERIFY(session.switchesEnabled().autoBorderDetection);
    // One page is already in the list, so the scanned pages start at index 1 and imageBeforeCount
    // is 1.
    session.pages().append(Page::create(QImage(8, 8, QImage::Format_RGB888)));

    ScanOutput out;
    scanThroughCommand(session, std::string(kCleanConfig) + R"(,"blankPages":"remove"})", out);
    // A timed-out scan leaves the output empty; stop before indexing into it.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(session.processing().blankPages, BlankPages::Remove);
    QCOMPARE(session.pages().count(), 4);
    // The three fronts are kept and the three blank backs removed: 1 + 3 = 4 pages.
    QCOMPARE(out.reply, nlohmann::json::parse(R"({"imageBeforeCount":1,"cmd_type":"scanComplete","imageAfterCount":4,"imageCount":4})"));
    QCOMPARE(int(out.pushes.size()), 3);
    for (int i = 0; i < 3; ++i) {
        // Each push gives the new page's index and the list's count after it: 1 and 2, 2 and 3, 3
        // and 4.
        QCOMPARE(out.pushes[std::size_t(i)]["imageIndex"].get<int>(), 1 + i);
        QCOMPARE(out.pushes[std::size_t(i)]["imageCount"].get<int>(), 2 + i);
        const PagePtr page = session.pages().at(1 + i);
        QCOMPARE(page->bitmapId(), out.pushedPages[std::size_t(i)]->bitmapId());
        const QImage image = page->image();
        const QSize sheet = feeder.sheets()[std::size_t(i)];
        // In page order: each front has its own sheet's size.
        QVERIFY2(std::abs(image.width() - sheet.width()) <= 0.01 * sheet.width(), qPrintable(QString::number(image.width())));
        QVERIFY2(std::abs(image.height() - sheet.height()) <= 0.01 * sheet.height(), qPrintable(QString::number(image.height())));
        QVERIFY2(std::abs(measuredSkew(image)) <= 0.3, qPrintable(QString::number(measuredSkew(image))));
        QVERIFY(!page->markedBlank());
    }
}

void ScanCleaningTest::blankBacksAreMarkedWhenAsked()
{
    Feeder feeder(false);
    ScanSession session;
    QVERIFY(openAndWait(session));
    ScanOutput out;
    scanThroughCommand(session, std::string(kCleanConfig) + R"(,"blankPages":"mark"})", out);
    if (QTest::currentTestFailed())
        return;
    // Marked backs stay in the list and are pushed: fronts at even indexes, backs at odd ones.
    QCOMPARE(session.pages().count(), 6);
    QCOMPARE(out.reply["imageCount"].get<int>(), 6);
    QCOMPARE(int(out.pushes.size()), 6);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(session.pages().at(i)->markedBlank(), i % 2 == 1);
}

void ScanCleaningTest::pagesAreTheScannersOwnWhenNothingIsAskedOrTheDeviceCleans_data()
{
    QTest::addColumn<bool>("deviceCleans");
    QTest::addColumn<QString>("config");
    QTest::newRow("nothing asked") << false
                                   << R"({"deviceIndex":0,"dpi_x":150,"dpi_y":150,"colorMode":"RGB","autoFeedEnable":true,
                                         "autoFeed":true,"dupxMode":true,"autoDeskew":false,"autoBorderDetection":false})";
    // An unknown blankPages value counts as Keep, the same as no value.
    QTest::newRow("unknown blankPages value") << false
                                              << R"({"deviceIndex":0,"dpi_x":150,"dpi_y":150,"colorMode":"RGB",
                                                    "autoFeedEnable":true,"autoFeed":true,"dupxMode":true,"blankPages":"drop"})";
    // A device that straightens and crops itself gets the full cleaning request, yet the program
    // must leave its pages alone.
    QTest::newRow("the device straightens and crops") << true << QString::fromUtf8(kCleanConfig) + "}";
}

void ScanCleaningTest::pagesAreTheScannersOwnWhenNothingIsAskedOrTheDeviceCleans()
{
    QFETCH(bool, deviceCleans);
    QFETCH(QString, config);
    Feeder feeder(deviceCleans);
    ScanSession session;
    QVERIFY(openAndWait(session));
    ScanOutput out;
    scanThroughCommand(session, config.toStdString(), out);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(session.processing().blankPages, BlankPages::Keep);
    QCOMPARE(session.pages().count(), 6);
    QCOMPARE(int(out.pushes.size()), 6);
    for (int i = 0; i < 6; ++i) {
        // Every side, blank backs included, in feeder order, with the pixels of the image written
        // for it.
        QVERIFY(sameImage(session.pages().at(i)->image(), feeder.images()[std::size_t(i)]));
        QCOMPARE(session.pages().at(i)->bitmapId(), out.pushedPages[std::size_t(i)]->bitmapId());
    }
}

QTEST_MAIN(ScanCleaningTest)
#include "test_scan_cleaning.moc"
