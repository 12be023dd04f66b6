// The editing column of the scanning frame: checks and messages, store-back and the edit hook,
// undo (one history per page), the selection tools in the viewer, custom rotation with its
// remembered angle, and saving the viewer's image.
#include "FrameTestSupport.h"
#include "ProcessingFixtures.h"
#include "ScriptedPrompts.h"

#include "gui/FrmCustomRotate.h"
#include "gui/ImageViewer.h"
#include "gui/FrameScaner.h"
#include "session/ImageOperations.h"
#include "session/PageDocument.h"
#include "session/PageEditor.h"
#include "session/ScanSettingsFile.h"

#include <QFile>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <map>

using namespace tavimo;
using namespace tavimo::test;

namespace {

QImage noise(int w, int h, quint32 seed)
{
    QImage img(w, h, QImage::Format_RGB888);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i)
            img.scanLine(y)[i] = uchar(rng.bounded(256));
    return img;
}

// A quarter turn clockwise, pixel by pixel.
QImage turnedRight(const QImage& src)
{
    QImage out(src.height(), src.width(), QImage::Format_RGB888);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            out.setPixel(src.height() - 1 - y, x, src.pixel(x, y));
    return out;
}

// Save dialogs answered with a path.
class SavingPrompts : public ScriptedPrompts {
public:
    QString path;
    QString saveFile(QWidget*, const QString&, const QString&) override { return path; }
};

struct Edit {
    int index;
    PagePtr page;
};

using Handler = void (TFrameScaner::*)();
int undoSteps(TFrameScaner& frame) { return frame.session().document().editor().undoSteps(frame.pages().selected()); }

const std::map<QString, Handler>& handlers()
{
    static const std::map<QString, Handler> h = {
        {"btn1", &TFrameScaner::rotateClockwise}, {"btn2", &TFrameScaner::rotateCounterClockwise},
        {"btn19", &TFrameScaner::rotateByAngle}, {"btn3", &TFrameScaner::selectPolygon},
        {"btn4", &TFrameScaner::selectRectangle}, {"btn20", &TFrameScaner::fillInsideSelection},
        {"btnfillwhite", &TFrameScaner::fillOutsideSelection}, {"btnmsk", &TFrameScaner::mosaicSelection},
        {"btn5", &TFrameScaner::cropToSelection}, {"btn8", &TFrameScaner::redInkOnWhite},
        {"btn9", &TFrameScaner::greenInkOnWhite}, {"btn16", &TFrameScaner::blackInkOnWhite},
        {"btn17", &TFrameScaner::whitenBorders}, {"btn_deselect_clear", &TFrameScaner::clearOutsideAndDeselect},
        {"btn6", &TFrameScaner::undoEdit}, {"btn18", &TFrameScaner::zoomMode},
        {"btn7", &TFrameScaner::saveShownImage},
    };
    return h;
}

} // namespace

class FrameEditingTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checksRefuseWithTheirMessage_data();
    void checksRefuseWithTheirMessage();
    void quarterTurnsStoreBackAndNotify();
    void toolsAndTheSelectionAfterThem();
    void pressedModeToolFollowsTheMode();
    void undoGivesThePageBack();
    void eightEditsLeaveSevenUndos();
    void eachPageKeepsItsOwnHistory();
    void nothingSelectedDoesNothing();
    void commandTurnsAreShownNotNotified();
    void drawingSelectionsWithTheMouse();
    void customRotation();
    void saveCurrentImage();
    void cleaningToolsStraightenAndCutUndoably();

private:
    // Three pages, the last one selected and shown.
    void setUpPages(TFrameScaner& frame);
    void select(TFrameScaner& frame, int index);
    SavingPrompts* m_prompts = nullptr;
    std::vector<Edit> m_edits;
    std::vector<QImage> m_originals;
};

void FrameEditingTest::init()
{
    m_prompts = new SavingPrompts;
    m_edits.clear();
    m_originals.clear();
}

void FrameEditingTest::cleanup() { delete m_prompts; }

void FrameEditingTest::setUpPages(TFrameScaner& frame)
{
    frame.resize(900, 700);
    QObject::connect(&frame.session().document().editor(), &PageEditor::pageEdited, &frame,
                     [this](int index, const PagePtr& page, EditOrigin origin) {
                         if (origin == EditOrigin::Person)
                             m_edits.push_back({index, page});
                     });
    for (int i = 0; i < 3; ++i) {
        m_originals.push_back(noise(60 + i, 40, quint32(i + 1)));
        frame.pages().append(Page::create(m_originals.back(), 150, 200, {PdfCompression::Jpeg, TiffCompression::Lzw}));
    }
    select(frame, 2);
}

void FrameEditingTest::select(TFrameScaner& frame, int index)
{
    // As a click in the thumbnail strip does.
    frame.pages().setSelected(index);
    frame.showPage(frame.pages().selected());
}

void FrameEditingTest::checksRefuseWithTheirMessage_data()
{
    QTest::addColumn<QString>("setup");   // empty, page, narrow (9 x 20 selected), small (10 x 10)
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");   // empty: no message, the edit happens
    const QString noPages = QStringLiteral("当前没有图像数据!");
    const QString viewerEmpty = QStringLiteral("当前没有可编辑的图像信息！");
    const QString tooSmall = QStringLiteral("请先选中待裁剪区域!");
    for (const char* b : {"btn1", "btn2", "btn19", "btn20", "btn8", "btn9", "btn16", "btn17"})
        QTest::addRow("empty %s", b) << "empty" << b << noPages;
    for (const char* b : {"btn3", "btn4", "btnfillwhite", "btnmsk", "btn5", "btn_deselect_clear"})
        QTest::addRow("empty %s", b) << "empty" << b << viewerEmpty;
    QTest::newRow("empty btn7") << "empty" << "btn7" << QStringLiteral("当前没有图像信息！");
    QTest::newRow("no selection btn20") << "page" << "btn20" << QStringLiteral("请选择待填充区域!");
    QTest::newRow("no selection btn_deselect_clear") << "page" << "btn_deselect_clear"
                                                     << QStringLiteral("当前图像数据没有选中区域!");
    for (const char* b : {"btnfillwhite", "btnmsk", "btn5"}) {
        QTest::addRow("no selection %s", b) << "page" << b << tooSmall;
        QTest::addRow("9 wide %s", b) << "narrow" << b << tooSmall;
        QTest::addRow("10 x 10 %s", b) << "small" << b << QString();
    }
    QTest::newRow("9 wide btn_deselect_clear") << "narrow" << "btn_deselect_clear" << QString();
    QTest::newRow("no selection btn8") << "page" << "btn8" << QString();
}

void FrameEditingTest::checksRefuseWithTheirMessage()
{
    QFETCH(QString, setup);
    QFETCH(QString, button);
    QFETCH(QString, message);
    TFrameScaner frame;
    if (setup != QLatin1String("empty"))
        setUpPages(frame);
    else
        QObject::connect(&frame.session().document().editor(), &PageEditor::pageEdited, &frame,
                     [this](int index, const PagePtr& page, EditOrigin origin) {
                         if (origin == EditOrigin::Person)
                             m_edits.push_back({index, page});
                     });
    if (setup == QLatin1String("narrow"))
        frame.ui().ImageEnView1->selectRectangle(QRect(5, 5, 9, 20));
    if (setup == QLatin1String("small"))
        frame.ui().ImageEnView1->selectRectangle(QRect(5, 5, 10, 10));
    const PagePtr before = frame.pages().at(2);

    (frame.*handlers().at(button))();

    if (message.isEmpty()) {
        QVERIFY(m_prompts->asked.empty());
        QCOMPARE(undoSteps(frame), 1);
        QCOMPARE(int(m_edits.size()), 1);
        QVERIFY(frame.pages().at(2)->image() != before->image());
        return;
    }
    QCOMPARE(m_prompts->texts(), QStringList{message});
    QCOMPARE(m_prompts->asked.front().caption, QStringLiteral("提示"));
    QCOMPARE(undoSteps(frame), 0);
    QVERIFY(m_edits.empty());
    QCOMPARE(frame.pages().at(2), before);
}

void FrameEditingTest::quarterTurnsStoreBackAndNotify()
{
    TFrameScaner frame;
    setUpPages(frame);
    const PagePtr first = frame.pages().at(0), second = frame.pages().at(1);

    frame.rotateClockwise();
    QCOMPARE(frame.pages().at(2)->image(), turnedRight(m_originals[2]));
    QCOMPARE(frame.ui().ImageEnView1->image(), turnedRight(m_originals[2]));
    QCOMPARE(int(m_edits.size()), 1);
    QCOMPARE(m_edits[0].index, 2);
    QCOMPARE(m_edits[0].page, frame.pages().at(2));
    // The page keeps its resolution and output settings; the others are untouched.
    QCOMPARE(frame.pages().at(2)->dpiY(), 200);
    QVERIFY(frame.pages().at(2)->output() == (OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw}));
    QCOMPARE(frame.pages().at(0), first);
    QCOMPARE(frame.pages().at(1), second);
    QCOMPARE(frame.pages().at(2)->thumbnail().height(), kThumbnailSize);   // a new, upright thumbnail
    QVERIFY(frame.pages().at(2)->thumbnail().width() < kThumbnailSize);

    frame.rotateCounterClockwise();
    QCOMPARE(frame.pages().at(2)->image(), m_originals[2]);
    QCOMPARE(int(m_edits.size()), 2);
}

void FrameEditingTest::toolsAndTheSelectionAfterThem()
{
    TFrameScaner frame;
    setUpPages(frame);
    const QRect box(10, 5, 20, 15);
    using Mode = ImageViewer::MouseMode;

    // Fill outside the rectangle: the selection stays; the same with btn_deselect_clear ends
    // without one, in zoom mode.
    frame.ui().ImageEnView1->selectRectangle(box);
    frame.fillOutsideSelection();
    const QImage filled = frame.pages().at(2)->image();
    QCOMPARE(frame.ui().ImageEnView1->selection().box, box);
    QCOMPARE(frame.ui().ImageEnView1->mouseMode(), Mode::RectangleSelection);
    QCOMPARE(filled.pixel(9, 5), qRgb(255, 255, 255));
    QCOMPARE(filled.pixel(10, 5), m_originals[2].pixel(10, 5));
    frame.undoEdit();
    frame.clearOutsideAndDeselect();
    QCOMPARE(frame.pages().at(2)->image(), filled);
    QVERIFY(!frame.ui().ImageEnView1->hasSelection());
    QCOMPARE(frame.ui().ImageEnView1->mouseMode(), Mode::Zoom);

    // Fill inside keeps the selection; red two-tone works inside it only.
    frame.ui().ImageEnView1->selectRectangle(box);
    frame.fillInsideSelection();
    QVERIFY(frame.ui().ImageEnView1->hasSelection());
    QCOMPARE(frame.pages().at(2)->image().pixel(15, 10), qRgb(255, 255, 255));
    frame.redInkOnWhite();
    QCOMPARE(frame.pages().at(2)->image().pixel(15, 10), qRgb(255, 255, 255));   // white stays white
    QVERIFY(frame.ui().ImageEnView1->hasSelection());

    // Crop to the rectangle: the page becomes the box; the selection goes, zoom mode.
    frame.cropToSelection();
    QCOMPARE(frame.pages().at(2)->image().size(), box.size());
    QVERIFY(!frame.ui().ImageEnView1->hasSelection());
    QCOMPARE(frame.ui().ImageEnView1->mouseMode(), Mode::Zoom);

    // btn16 converts the whole page even with a selection, and clears it.
    frame.ui().ImageEnView1->selectRectangle(QRect(0, 0, 3, 3));
    frame.blackInkOnWhite();
    QVERIFY(!frame.ui().ImageEnView1->hasSelection());
    const QImage black = frame.pages().at(2)->image();
    for (int y = 0; y < black.height(); ++y)
        for (int x = 0; x < black.width(); ++x)
            QVERIFY(black.pixel(x, y) == qRgb(0, 0, 0) || black.pixel(x, y) == qRgb(255, 255, 255));

    // btn18: zoom mode, automatic fitting off.
    frame.selectRectangle();
    QCOMPARE(frame.ui().ImageEnView1->mouseMode(), Mode::RectangleSelection);
    frame.zoomMode();
    QCOMPARE(frame.ui().ImageEnView1->mouseMode(), Mode::Zoom);
    QVERIFY(!frame.ui().ImageEnView1->autoFit());
    QCOMPARE(int(m_edits.size()), 7);
}

// Exactly one of the mode tools is pressed, the one of the viewer's mouse mode: after a click on
// it, after a click the handler refuses, and after tools that change the mode themselves.
void FrameEditingTest::pressedModeToolFollowsTheMode()
{
    TFrameScaner frame;
    FrameScanerUi& ui = frame.ui();
    const auto pressed = [&ui]() -> QString {
        QString names;
        for (QToolButton* b : {ui.btn3, ui.btn4, ui.btn18})
            if (b->isChecked())
                names += b->objectName() + QLatin1Char(' ');
        return names.trimmed();
    };
    QCOMPARE(pressed(), QStringLiteral("btn18"));

    // No image: the selection tools refuse with a message and zoom stays pressed.
    ui.btn4->click();
    QCOMPARE(m_prompts->asked.size(), size_t(1));
    QCOMPARE(ui.ImageEnView1->mouseMode(), ImageViewer::MouseMode::Zoom);
    QCOMPARE(pressed(), QStringLiteral("btn18"));

    setUpPages(frame);
    ui.btn4->click();
    QCOMPARE(pressed(), QStringLiteral("btn4"));
    ui.btn4->click();   // a second click leaves it pressed
    QCOMPARE(pressed(), QStringLiteral("btn4"));
    ui.btn3->click();
    QCOMPARE(pressed(), QStringLiteral("btn3"));
    ui.btn18->click();
    QCOMPARE(pressed(), QStringLiteral("btn18"));

    // Tools that end in another mode press its button.
    ui.ImageEnView1->selectRectangle(QRect(10, 5, 20, 15));
    ui.btnfillwhite->click();
    QCOMPARE(pressed(), QStringLiteral("btn4"));
    ui.btn_deselect_clear->click();
    QCOMPARE(pressed(), QStringLiteral("btn18"));
    ui.ImageEnView1->setMouseMode(ImageViewer::MouseMode::PolygonSelection);
    QCOMPARE(pressed(), QStringLiteral("btn3"));
}

// 自动裁边 and 自动纠偏: an edit of the selected page like the others (pushed, undoable); a page
// with nothing to cut or straighten is left alone, with no step and no push.
void FrameEditingTest::cleaningToolsStraightenAndCutUndoably()
{
    TFrameScaner frame;
    setUpPages(frame);
    const int dpi = 150;
    const QImage sheet = tavimo::test::textSheet({120, 150}, dpi, 14);
    const QImage scan = tavimo::test::onBackground(sheet, 3, 10, dpi);
    frame.pages().append(Page::create(scan, dpi, dpi));
    select(frame, 3);
    m_edits.clear();

    frame.ui().btnAutoCrop->click();
    QCOMPARE(int(m_edits.size()), 1);
    QCOMPARE(m_edits[0].index, 3);
    const QImage cut = frame.pages().at(3)->image();
    QVERIFY(std::abs(cut.width() - sheet.width()) <= 0.01 * sheet.width());
    QVERIFY(std::abs(cut.height() - sheet.height()) <= 0.01 * sheet.height());
    QCOMPARE(frame.ui().ImageEnView1->image(), cut);

    // Cut along the sheet's edges, the page is straight already.
    frame.ui().btnAutoDeskew->click();
    QCOMPARE(int(m_edits.size()), 1);
    frame.undoEdit();
    QCOMPARE(frame.pages().at(3)->image().convertToFormat(QImage::Format_RGB888), scan);

    // Straightening the turned scan as a whole (backing and all).
    frame.ui().btnAutoDeskew->click();
    QCOMPARE(int(m_edits.size()), 3);
    const QImage straight = frame.pages().at(3)->image();
    QCOMPARE(straight.size(), scan.size());
    // Measured on the middle of the sheet, away from the backing.
    const QRect middle(straight.width() / 4, straight.height() / 4, straight.width() / 2, straight.height() / 2);
    QVERIFY2(std::abs(tavimo::test::measuredSkew(straight.copy(middle))) <= 0.2, qPrintable(QString::number(tavimo::test::measuredSkew(straight.copy(middle)))));

    // A page of noise has neither lines nor a sheet: nothing happens.
    select(frame, 0);
    frame.ui().btnAutoCrop->click();
    frame.ui().btnAutoDeskew->click();
    QCOMPARE(int(m_edits.size()), 3);
    QCOMPARE(frame.pages().at(0)->image(), m_originals[0]);
    QVERIFY(m_prompts->asked.empty());
}

void FrameEditingTest::undoGivesThePageBack()
{
    TFrameScaner frame;
    setUpPages(frame);
    frame.whitenBorders();
    QVERIFY(frame.pages().at(2)->image() != m_originals[2]);
    frame.undoEdit();
    QCOMPARE(frame.pages().at(2)->image(), m_originals[2]);
    QCOMPARE(frame.ui().ImageEnView1->image(), m_originals[2]);
    QCOMPARE(int(m_edits.size()), 2);   // one for the edit, one for the undo
    QCOMPARE(m_edits[1].index, 2);
    QCOMPARE(m_edits[1].page->image(), m_originals[2]);
    QVERIFY(frame.pages().at(2)->output() == (OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw}));
    // An empty history: nothing at all.
    frame.undoEdit();
    QCOMPARE(int(m_edits.size()), 2);
    QVERIFY(m_prompts->asked.empty());
}

void FrameEditingTest::eightEditsLeaveSevenUndos()
{
    TFrameScaner frame;
    setUpPages(frame);
    frame.session().document().editor().setUndoLimit(7);
    for (int i = 0; i < 8; ++i)
        frame.rotateClockwise();
    QCOMPARE(undoSteps(frame), 7);
    for (int i = 0; i < 8; ++i)
        frame.undoEdit();
    // The first step (the original) was dropped: seven undos end one turn from it.
    QCOMPARE(frame.pages().at(2)->image(), turnedRight(m_originals[2]));
    QCOMPARE(int(m_edits.size()), 8 + 7);
}

void FrameEditingTest::eachPageKeepsItsOwnHistory()
{
    TFrameScaner frame;
    setUpPages(frame);
    frame.rotateClockwise();   // page 2 turned
    const QImage turned2 = frame.pages().at(2)->image();

    // Another page: its history is its own (empty), so undo writes nothing over it.
    select(frame, 0);
    frame.undoEdit();
    QCOMPARE(frame.pages().at(0)->image(), m_originals[0]);
    QCOMPARE(frame.pages().at(2)->image(), turned2);
    QCOMPARE(int(m_edits.size()), 1);

    frame.redInkOnWhite();   // page 0 edited
    // A page inserted before them all moves both; their histories follow the pages.
    frame.pages().insert(0, Page::create(noise(10, 10, 99)));
    select(frame, 3);
    frame.undoEdit();
    QCOMPARE(frame.pages().at(3)->image(), m_originals[2]);
    QCOMPARE(m_edits.back().index, 3);
    select(frame, 1);
    QCOMPARE(undoSteps(frame), 1);
    frame.undoEdit();
    QCOMPARE(frame.pages().at(1)->image(), m_originals[0]);

    // Output settings given to every page (same bitmaps) keep the histories.
    frame.rotateCounterClockwise();
    frame.pages().setOutputForAll({});
    frame.undoEdit();
    QCOMPARE(frame.pages().at(1)->image(), m_originals[0]);

    // A deleted page's history goes with it.
    frame.rotateClockwise();
    frame.pages().remove(1);
    frame.showPage(frame.pages().selected());
    QCOMPARE(undoSteps(frame), 0);
}

void FrameEditingTest::nothingSelectedDoesNothing()
{
    TFrameScaner frame;
    setUpPages(frame);
    frame.rotateClockwise();
    select(frame, -1);
    const std::vector<PagePtr> before = frame.pages().snapshot();
    for (const auto& [name, handler] : handlers())
        if (name != QLatin1String("btn7"))
            (frame.*handler)();
    QCOMPARE(frame.pages().snapshot(), before);
    QCOMPARE(int(m_edits.size()), 1);
}

void FrameEditingTest::commandTurnsAreShownNotNotified()
{
    TFrameScaner frame;
    setUpPages(frame);
    PageEditor& editor = frame.session().document().editor();
    editor.rotate(2, 0, EditOrigin::Command);
    QCOMPARE(frame.pages().at(2)->image(), m_originals[2]);
    QCOMPARE(undoSteps(frame), 1);
    editor.rotate(2, -90, EditOrigin::Command);
    QCOMPARE(frame.pages().at(2)->image(), turnedRight(m_originals[2]));
    QCOMPARE(frame.ui().ImageEnView1->image(), turnedRight(m_originals[2]));   // the viewer follows
    QVERIFY(m_edits.empty());   // the command answers with the page itself
    // The person's undo takes back the command's turn.
    frame.undoEdit();
    QCOMPARE(frame.pages().at(2)->image(), m_originals[2]);
    QCOMPARE(int(m_edits.size()), 1);
}

void FrameEditingTest::drawingSelectionsWithTheMouse()
{
    TFrameScaner frame;
    setUpPages(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    ImageViewer* v = frame.ui().ImageEnView1;
    v->setZoom(2.0);
    const auto widgetPoint = [v](int x, int y) {
        const QRectF r = v->imageRect();
        return QPoint(int(r.left() + x * 2 + 1), int(r.top() + y * 2 + 1));
    };
    frame.selectRectangle();
    QTest::mousePress(v, Qt::LeftButton, {}, widgetPoint(5, 6));
    QTest::mouseMove(v, widgetPoint(20, 15));
    QTest::mouseRelease(v, Qt::LeftButton, {}, widgetPoint(25, 16));
    QCOMPARE(v->selection().box, QRect(QPoint(5, 6), QPoint(24, 15)));

    frame.selectPolygon();
    QVERIFY(!v->hasSelection());
    for (QPoint p : {QPoint(10, 10), QPoint(29, 10)})
        QTest::mouseClick(v, Qt::LeftButton, {}, widgetPoint(p.x(), p.y()));
    QTest::mouseClick(v, Qt::LeftButton, {}, widgetPoint(10, 29));
    QTest::mouseDClick(v, Qt::LeftButton, {}, widgetPoint(10, 29));
    QCOMPARE(v->selection().box, QRect(10, 10, 20, 20));
    QVERIFY(v->selection().contains(12, 12));
    QVERIFY(!v->selection().contains(28, 28));
    // The polygon's crop: its box, the background outside the triangle.
    frame.cropToSelection();
    const QImage cropped = frame.pages().at(2)->image();
    QCOMPARE(cropped.size(), QSize(20, 20));
    QCOMPARE(cropped.pixel(1, 1), m_originals[2].pixel(11, 11));
    QCOMPARE(QColor(cropped.pixel(19, 19)), v->backgroundColor());
}

void FrameEditingTest::customRotation()
{
    QTemporaryDir dir;
    QFile profile(dir.filePath(QStringLiteral("profile.json")));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write(R"({"devices":[]})");
    profile.close();
    qputenv("TAVIMO_VIRTUAL_SCANNER", profile.fileName().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    TFrameScaner frame;
    QVERIFY(initAndWait(frame));
    m_prompts->asked.clear();
    setUpPages(frame);
    ScanSettingsFile* settings = frame.session().settingsFile();
    QVERIFY(settings);
    QVERIFY(!settings->contains(ScanSettingsFile::kCustomRotate));

    // Cancel: one undo step, the page written back unchanged and notified, nothing remembered.
    m_prompts->onDialog = [](QDialog& d) {
        auto& rotate = static_cast<TFrmCustomRotate&>(d);
        rotate.SpinEdit1->setValue(45);
        return false;
    };
    frame.rotateByAngle();
    QCOMPARE(undoSteps(frame), 1);
    QCOMPARE(frame.pages().at(2)->image(), m_originals[2]);
    QCOMPARE(int(m_edits.size()), 1);
    QVERIFY(!settings->contains(ScanSettingsFile::kCustomRotate));

    // 90 clockwise previewed, then the direction changed: the preview follows, OK turns the
    // way it shows. Zoom kept; two undo steps; the angle remembered.
    const int stepsBefore = undoSteps(frame);
    frame.ui().ImageEnView1->setZoom(0.5);
    QImage preview;
    m_prompts->onDialog = [&preview](QDialog& d) {
        auto& rotate = static_cast<TFrmCustomRotate&>(d);
        [&] { QCOMPARE(rotate.SpinEdit1->value(), 0); QVERIFY(rotate.RadioButton1->isChecked()); }();
        rotate.SpinEdit1->setValue(90);
        rotate.RadioButton2->setChecked(true);
        preview = rotate.img1->image();
        return true;
    };
    frame.rotateByAngle();
    const QImage left = imageops::rotate(m_originals[2], 90, Qt::white);
    QCOMPARE(preview, left);
    QCOMPARE(left.pixel(0, left.height() - 1), m_originals[2].pixel(0, 0));   // counter-clockwise
    QCOMPARE(frame.pages().at(2)->image(), left);
    QCOMPARE(frame.ui().ImageEnView1->zoom(), 0.5);
    QCOMPARE(settings->readInt(ScanSettingsFile::kCustomRotate, 0).value, 90);
    QCOMPARE(undoSteps(frame), stepsBefore + 2);
    frame.undoEdit();
    QCOMPARE(frame.pages().at(2)->image(), m_originals[2]);
    frame.undoEdit();
    QCOMPARE(frame.pages().at(2)->image(), m_originals[2]);
    QCOMPARE(int(m_edits.size()), 4);

    // The next opening shows the remembered angle and its preview; 30 clockwise is 330.
    m_prompts->onDialog = [&preview](QDialog& d) {
        auto& rotate = static_cast<TFrmCustomRotate&>(d);
        preview = rotate.img1->image();
        rotate.SpinEdit1->setValue(30);
        return rotate.SpinEdit1->value() == 30 && rotate.angle() == 330;
    };
    frame.rotateByAngle();
    QCOMPARE(preview, turnedRight(m_originals[2]));
    QCOMPARE(frame.pages().at(2)->image(), imageops::rotate(m_originals[2], 330, frame.ui().ImageEnView1->backgroundColor()));
    QCOMPARE(settings->readInt(ScanSettingsFile::kCustomRotate, 0).value, 30);

    // Zoomed in so far that the turned page does not fit: the viewer (no scroll bars) fits it
    // again rather than cutting it off at the right and bottom.
    ImageViewer* viewer = frame.ui().ImageEnView1;
    viewer->setZoom(16.0);
    m_prompts->onDialog = [](QDialog& d) {
        static_cast<TFrmCustomRotate&>(d).SpinEdit1->setValue(90);
        return true;
    };
    frame.rotateByAngle();
    QVERIFY(viewer->zoom() < 16.0);
    const QRectF shown = viewer->imageRect();
    QVERIFY(!shown.isEmpty());
    QVERIFY(QRectF(viewer->rect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(shown));
}

void FrameEditingTest::saveCurrentImage()
{
    QTemporaryDir dir;
    TFrameScaner frame;
    setUpPages(frame);
    m_prompts->path = QStringLiteral("  ") + dir.filePath(QStringLiteral("page")) + QStringLiteral(" ");
    frame.saveShownImage();
    QImage saved(dir.filePath(QStringLiteral("page.png")));
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB888), m_originals[2]);

    // Documents are written on a worker thread: complete once the pool is done.
    m_prompts->path = dir.filePath(QStringLiteral("page.pdf"));
    frame.saveShownImage();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QFile pdf(m_prompts->path);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    QVERIFY(bytes.contains("/DCTDecode"));
    QVERIFY(bytes.trimmed().endsWith("%%EOF"));

    m_prompts->path = dir.filePath(QStringLiteral("page.tif"));
    frame.saveShownImage();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QImage tiff(m_prompts->path);
    QCOMPARE(tiff.size(), m_originals[2].size());

    // A document that cannot be written is reported once its write has failed.
    m_prompts->path = dir.filePath(QStringLiteral("missing/page.pdf"));
    frame.saveShownImage();
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->asked.size(), std::size_t(1), 30000);
    QCOMPARE(m_prompts->asked[0].icon, PromptIcon::Error);
    m_prompts->asked.clear();

    // Nothing else changes.
    QVERIFY(m_edits.empty());
    QCOMPARE(undoSteps(frame), 0);
    m_prompts->path.clear();
    frame.saveShownImage();
    QVERIFY(m_prompts->asked.empty());
}

QTEST_MAIN(FrameEditingTest)
#include "test_frame_editing.moc"
