// The tool hint popup beside the speed buttons and the busy notice.
#include "gui/FrmHint.h"
#include "gui/FrmControlHint.h"
#include "gui/ToolTipBlocker.h"
#include "gui/FrameScaner.h"
#include "gui/PageStripModel.h"
#include "gui/PageStripView.h"

#include <QToolTip>
#include <QtTest>

using namespace tavimo;

class FramePopupsTest : public QObject {
    Q_OBJECT
private slots:
    void hintPositionRule_data();
    void hintPositionRule();
    void hintWidthFollowsText();
    void hoveringAButtonShowsItsHint();
    void hoveringABlankMarkedThumbnailShowsItsHint();
    void standardToolTipsAreOff();
    void busyNoticeLooksAsSpecified();
    void timedNoticeHidesItself();
    void timerIsNotRestartedWhileRunning();
    void plainShowKeepsTheRunningTimer();
    void hideOnHiddenNoticeChangesNothing();
};

void FramePopupsTest::hintPositionRule_data()
{
    // Each row gives a control's global rectangle and where the hint popup's top-left corner
    // should land: x is the control's right edge (left plus width), y is its bottom edge minus the
    // height integer-divided by 5.
    QTest::addColumn<QRect>("control");
    QTest::addColumn<QPoint>("expected");
    // Worked case: x is 500 + 32 = 532; 32 div 5 is 6, so y is 300 + 32 - 6 = 326.
    QTest::newRow("32x32 at 500,300") << QRect(500, 300, 32, 32) << QPoint(532, 326);
    QTest::newRow("height 24") << QRect(0, 0, 50, 24) << QPoint(50, 20);   // 24 - 24 div 5
    QTest::newRow("height 4") << QRect(10, 10, 4, 4) << QPoint(14, 14);    // 4 div 5 = 0
}

// Checks the static rule and also that showHint really moves a popup there, so the shown position
// cannot drift from the rule.
void FramePopupsTest::hintPositionRule()
{
    QFETCH(QRect, control);
    QFETCH(QPoint, expected);
    QCOMPARE(TFrmControlHint::hintPosition(control), expected);

    TFrmControlHint popup;
    popup.showHint(QStringLiteral("提示"), control);
    QCOMPARE(popup.pos(), expected);
}

// Checks the popup's fixed look (font, point size 9, pale window colour) and that its width is
// taken from the text each time it is shown.
void FramePopupsTest::hintWidthFollowsText()
{
    TFrmControlHint popup;
    QCOMPARE(popup.font().family(), QStringLiteral("宋体"));
    QCOMPARE(popup.font().pointSize(), 9);
    QCOMPARE(popup.palette().color(QPalette::Window), QColor(255, 255, 217));
    const QRect button(500, 300, 32, 32);
    for (const QString& text : {QStringLiteral("向右旋转90度"), QStringLiteral("鼠标变为缩放模式,配合左右键及滚轮操作")}) {
        // textWidth must agree with the popup's own font metrics; otherwise the popup would be
        // sized for a font it does not draw with.
        const int measured = popup.textWidth(text);
        QVERIFY(measured > 0);
        QCOMPARE(measured, popup.fontMetrics().horizontalAdvance(text));
        popup.showHint(text, button);
        // Width is the measured text plus 4 and height is fixed at 19; a text measuring 80 gives
        // 84x19. The second, longer text checks that the size is recomputed on every show, not
        // only the first.
        QCOMPARE(popup.size(), QSize(measured + 4, 19));
        // lbl1 stays empty while hintText still returns the text just shown.
        QVERIFY(popup.lbl1->text().isEmpty());
        QCOMPARE(popup.hintText(), text);
    }
    popup.hideControlHint();
    QVERIFY(!popup.isVisible());
}

// Sends Enter and Leave events directly instead of moving the real cursor, so the test does not
// depend on where the mouse is.
void FramePopupsTest::hoveringAButtonShowsItsHint()
{
    TFrameScaner frame;
    frame.resize(1200, 700);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));

    for (QToolButton* button : {frame.ui().btn1, frame.ui().btnInsertMode, frame.ui().btn13}) {
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(button, &enter);
        // The same frame popup is fetched on every loop pass and must follow whichever button was
        // entered last.
        TFrmControlHint* popup = frame.FrmControlHint();
        QVERIFY(popup->isVisible());
        // The text comes from the button's tool tip, even though standard tool tips are switched
        // off.
        QCOMPARE(popup->hintText(), button->toolTip());
        const QPoint corner = button->mapToGlobal(QPoint(0, 0));
        // Offsets 32 and 26 are the rule worked for a 32x32 control (32 - 32 div 5 = 26), so this
        // holds only while these buttons are 32 pixels square.
        QCOMPARE(popup->pos(), QPoint(corner.x() + 32, corner.y() + 26));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        QVERIFY(!popup->isVisible());
    }
    QCOMPARE(frame.ui().btn13->toolTip(), QStringLiteral("调整图像顺序"));
    QCOMPARE(frame.ui().speedButtons().size(), 26);
}

// Standard tool tips are off, so a page kept with a blank mark tells so in the frame's own hint
// popup while the mouse is over its thumbnail; other thumbnails show none.
void FramePopupsTest::hoveringABlankMarkedThumbnailShowsItsHint()
{
    // The frame is shown and exposed first so that the strip's visualRect returns laid-out
    // geometry for each row.
    TFrameScaner frame;
    frame.resize(1200, 700);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QImage white(60, 40, QImage::Format_RGB888);
    white.fill(Qt::white);
    frame.pages().append(Page::create(white));
    // Row 1 carries the blank mark; row 0 is the same white image without it, so only the mark
    // decides whether a hint appears.
    frame.pages().append(Page::create(white)->withBlankMark());
    PageStripView* strip = frame.ui().ImageEnMView1;
    TFrmControlHint* popup = frame.FrmControlHint();
    // Sends a button-less mouse move to the strip's viewport at the centre of the given row's
    // cell.
    auto hover = [&](int row) {
        QMouseEvent move(QEvent::MouseMove, QPointF(strip->visualRect(strip->stripModel().index(row)).center()),
                         QPointF(), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip->viewport(), &move);
    };
    hover(1);
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->hintText(), QStringLiteral("空白页(扫描时检测到,已保留)"));
    // Moving to the unmarked row hides the popup, and returning to row 1 shows it again, so hiding
    // is not permanent.
    hover(0);
    QVERIFY(!popup->isVisible());
    hover(1);
    QVERIFY(popup->isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(strip->viewport(), &leave);
    QVERIFY(!popup->isVisible());
}

void FramePopupsTest::standardToolTipsAreOff()
{
    QWidget w;
    w.setToolTip(QStringLiteral("tip"));
    w.resize(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ToolTipBlocker::installOnApplication();
    // A ToolTip help event with local and global positions normally makes the widget show its tool
    // tip; after the blocker is installed, no tool tip may appear.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), w.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&w, &help);
    QVERIFY(!QToolTip::isVisible());
}

void FramePopupsTest::busyNoticeLooksAsSpecified()
{
    // Checks the notice's defaults: a 463x43 size, a 5000 ms timer that is not running, the panel
    // colour and the stay-on-top flag.
    TFrmHint notice;
    QCOMPARE(notice.size(), QSize(463, 43));
    QCOMPARE(notice.tmr1->interval(), 5000);
    QVERIFY(!notice.tmr1->isActive());
    QCOMPARE(notice.Panel1->palette().color(QPalette::Window), QColor(166, 202, 240));
    QVERIFY(notice.windowFlags() & Qt::WindowStaysOnTopHint);
    // The plain show does not start the timer, so this notice stays until hideBusyNotice is
    // called.
    notice.showBusyNotice(QStringLiteral("读取设备特性,请稍候......"));
    QVERIFY(notice.isVisible());
    QVERIFY(!notice.tmr1->isActive());
    QCOMPARE(notice.text(), QStringLiteral("读取设备特性,请稍候......"));
    notice.hideBusyNotice();
    QVERIFY(!notice.isVisible());
}

void FramePopupsTest::timedNoticeHidesItself()
{
    TFrmHint notice;
    // A 100 ms interval keeps the test short; QTRY_VERIFY polls while processing events so the
    // timer can fire.
    notice.tmr1->setInterval(100);
    notice.showTimedBusyNotice(QStringLiteral("开始扫描,请耐心等待扫描完成..."));
    QVERIFY(notice.isVisible());
    QVERIFY(notice.tmr1->isActive());
    QTRY_VERIFY(!notice.isVisible());
    // Once the timer has hidden the notice it is no longer active.
    QVERIFY(!notice.tmr1->isActive());
}

// A second timed show while the timer runs keeps the first deadline.
void FramePopupsTest::timerIsNotRestartedWhileRunning()
{
    TFrmHint notice;
    // Timeline: first show at 0 with a 400 ms deadline, second show near 250, check near 500. The
    // first deadline has passed; a restarted timer would only end near 650.
    notice.tmr1->setInterval(400);
    notice.showTimedBusyNotice(QStringLiteral("one"));
    QTest::qWait(250);
    QVERIFY(notice.isVisible());
    notice.showTimedBusyNotice(QStringLiteral("two"));
    QTest::qWait(250);   // 500 ms after the first show: a restarted timer would still run
    QVERIFY(!notice.isVisible());
}

void FramePopupsTest::plainShowKeepsTheRunningTimer()
{
    TFrmHint notice;
    notice.tmr1->setInterval(300);
    notice.showTimedBusyNotice(QStringLiteral("timed"));
    // A plain show during a timed run replaces the text but keeps the timer, so the notice still
    // hides itself about 300 ms after the timed show.
    notice.showBusyNotice(QStringLiteral("plain"));
    QVERIFY(notice.tmr1->isActive());
    QCOMPARE(notice.text(), QStringLiteral("plain"));
    QTRY_VERIFY(!notice.isVisible());
}

void FramePopupsTest::hideOnHiddenNoticeChangesNothing()
{
    TFrmHint notice;
    // Hiding a notice that was never shown must not start the timer or set any text.
    notice.hideBusyNotice();
    QVERIFY(!notice.isVisible());
    QVERIFY(!notice.tmr1->isActive());
    QCOMPARE(notice.text(), QString());
}

// Generates main, which creates the application object and runs every private slot of the test
// class in order.
QTEST_MAIN(FramePopupsTest)
#include "test_frame_popups.moc"
