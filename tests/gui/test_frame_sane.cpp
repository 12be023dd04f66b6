// The scan run through the real SANE library with its test backend: insert mode down with a
// selected page, and the settings file afterwards.
#include "FrameTestSupport.h"
#include "ScriptedPrompts.h"

#include "gui/FrameScaner.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavimo;
using namespace tavimo::test;

class FrameSaneTest : public QObject {
    Q_OBJECT
private slots:
    void insertModeDownPutsAFeederBatchBeforeTheSelectedPage();
};

void FrameSaneTest::insertModeDownPutsAFeederBatchBeforeTheSelectedPage()
{
    ScriptedPrompts prompts;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    QCOMPARE(frame.ui().cbb1->count(), 2);
    QVERIFY(frame.ui().chkFeedEnabled->isEnabled());
    frame.ui().chkShowDialog->setChecked(false);
    frame.ui().se1->setValue(40);
    frame.ui().se2->setValue(30);
    frame.ui().rb2->setChecked(true);

    // Three flatbed pages A, B, C.
    frame.ui().chkFeedEnabled->setChecked(false);
    for (int i = 0; i < 3; ++i)
        QVERIFY(scanAndWait(frame));
    QCOMPARE(frame.pages().count(), 3);
    const std::vector<PagePtr> abc = frame.pages().snapshot();

    // B selected, insert mode down, a feeder batch of ten.
    frame.pages().setSelected(1);
    frame.showPage(1);
    frame.ui().btnInsertMode->click();
    frame.ui().chkFeedEnabled->setChecked(true);
    std::vector<int> countAtHook;
    QObject::connect(&frame.session(), &ScanSession::pageArrived, &frame,
                     [&](const PagePtr&, int) { countAtHook.push_back(frame.pages().count()); });
    QVERIFY(scanAndWait(frame));

    // The test backend's feeder holds ten sheets per opening of the device, flatbed scans
    // included: what is left of them comes now.
    const int added = frame.pages().count() - 3;
    QVERIFY(added >= 2);
    std::vector<int> expected;
    for (int i = 0; i < added; ++i)
        expected.push_back(3 + i);
    QCOMPARE(countAtHook, expected);
    QCOMPARE(frame.pages().at(0), abc[0]);
    QCOMPARE(frame.pages().at(1 + added), abc[1]);
    QCOMPARE(frame.pages().at(2 + added), abc[2]);
    QCOMPARE(frame.pages().selected(), 1 + added);
    QCOMPARE(frame.ui().lblCountLabel->text(), QStringLiteral("数量:%1").arg(3 + added));
    for (int i = 1; i <= added; ++i) {
        QCOMPARE(frame.pages().at(i)->kind(), PixelKind::Gray);
        QCOMPARE(frame.pages().at(i)->dpiX(), 40);
    }
    QVERIFY(prompts.asked.empty());

    QSettings file(config.filePath(QStringLiteral("tavimo/bracfg.ini")), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("lastuse/xdpi")).toString(), QStringLiteral("40"));
    QCOMPARE(file.value(QStringLiteral("lastuse/ydpi")).toString(), QStringLiteral("30"));
    QCOMPARE(file.value(QStringLiteral("lastuse/SelColorType")).toString(), QStringLiteral("1"));
    QCOMPARE(file.value(QStringLiteral("lastuse/showdialog")).toString(), QStringLiteral("0"));
    QCOMPARE(file.value(QStringLiteral("lastuse/deviceIndex")).toString(), QStringLiteral("0"));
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
    qunsetenv("TAVIMO_VIRTUAL_SCANNER");
    QApplication app(argc, argv);
    FrameSaneTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_frame_sane.moc"
