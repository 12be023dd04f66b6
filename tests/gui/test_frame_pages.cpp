// The scanning frame's page list: deleting with confirmation, clearing, moving by the dialog
// and by drag and drop, showing the selection, and encoding pages as base64 JPEG text.
#include "FrameTestSupport.h"
#include "ScriptedPrompts.h"

#include "gui/FrmHint.h"
#include "gui/ImageViewer.h"
#include "gui/FrmChangePictureIndex.h"
#include "gui/PageStripModel.h"
#include "gui/PageStripView.h"
#include "gui/FrameScaner.h"
#include "session/PageDocument.h"
#include "session/PageEditor.h"

#include <QtTest>

using namespace tavimo;
using namespace tavimo::test;

// Registers PromptButton with Qt's meta-type system, which lets the data-driven tests keep it in a
// column through QTest::addColumn and read it back with QFETCH.
Q_DECLARE_METATYPE(tavimo::PromptButton)

namespace {

// Counts how often a window is shown and hidden.
class ShowCounter : public QObject {
public:
    int shown = 0;
    int hidden = 0;
    // Counts Show and Hide events, then returns false so each event still reaches the watched
    // window and it behaves as it would unwatched.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            ++shown;
        if (e->type() == QEvent::Hide)
            ++hidden;
        return false;
    }
};

// In its default mode, QByteArray::fromBase64 skips characters outside the base64 alphabet, so the
// CRLF breaks between encoded lines need no stripping first.
QByteArray decodeBase64Lines(const std::string& text)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(text));
}

// Treats colours as equal when each of red, green and blue differs by less than 8, which tolerates
// scaling and JPEG rounding; alpha is ignored.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8
        && std::abs(a.blue() - b.blue()) < 8;
}

// The bounding box of the pixels of a colour in a picture of the strip (null when none).
QRect colourBox(const QImage& shot, const QColor& colour)
{
    // A default QRect is null, and uniting a null rect with another gives the other, so the first
    // matching pixel starts the box. Matches at (3,4) and (5,4) give a box at (3,4) of size 3x1.
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (near(shot.pixelColor(x, y), colour))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Shows a frame with the pages and waits until the strip has drawn every thumbnail.
bool showStrip(TFrameScaner& frame, const QList<PagePtr>& pages, int selected)
{
    // The window is sized and exposed before anything is grabbed, because a hidden viewport's grab
    // would show no thumbnails.
    frame.resize(1200, 700);
    frame.show();
    if (!QTest::qWaitForWindowExposed(&frame))
        return false;
    for (const PagePtr& p : pages)
        frame.pages().append(p);
    frame.pages().setSelected(selected);
    PageStripView* strip = frame.ui().ImageEnMView1;
    // Each page is looked for by the colour of its own top-left pixel, anywhere in the grab. The
    // helper gives false if any page is still missing after 10 seconds.
    return QTest::qWaitFor([&] {
        const QImage shot = strip->viewport()->grab().toImage();
        for (const PagePtr& p : pages)
            if (colourBox(shot, p->image().pixelColor(0, 0)).isNull())
                return false;
        return true;
    }, 10000);
}

} // namespace

// init and cleanup create and delete a fresh ScriptedPrompts for every test function, so answers,
// recorded prompts and dialog counts never carry over from one test to the next.
class FramePagesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { m_prompts = new ScriptedPrompts; }
    void cleanup() { delete m_prompts; }
    void deleteSelected_data();
    void deleteSelected();
    void deletingTheOnlyPageEmptiesViewerAndLabel();
    void nothingSelected();
    void clearAllByButton();
    void clearAllImagesAsksNothing();
    void moveDialog_data();
    void moveDialog();
    void moveDialogWithoutPages();
    void dropReordersPages_data();
    void dropReordersPages();
    void dragOverDrawsLineOnlyForOwnDrags();
    void thumbnailFitsItsCell_data();
    void thumbnailFitsItsCell();
    void aPageShowsOnceTheGateLetsIt();
    void selectionIsAFrameNotATint();
    void userSelectionShowsPage();
    void encodePageBase64();
    void encodeImageBase64Throws();
    void uploadButtonFiresHook();

private:
    ScriptedPrompts* m_prompts = nullptr;
};

// Trigger 0: Delete released in the strip; 1: btn10; 2: the popup menu item N1.
void FramePagesTest::deleteSelected_data()
{
    QTest::addColumn<int>("trigger");
    QTest::addColumn<PromptButton>("answer");
    QTest::addColumn<QString>("expectedOrder");
    QTest::addColumn<int>("expectedSelected");
    // Deleting the selected last page C leaves "AB" with the selection moved to the page before
    // it, index 1. Answering No keeps "ABC" with index 2 still selected.
    QTest::newRow("key yes") << 0 << PromptButton::Yes << "AB" << 1;
    QTest::newRow("key no") << 0 << PromptButton::No << "ABC" << 2;
    QTest::newRow("button yes") << 1 << PromptButton::Yes << "AB" << 1;
    QTest::newRow("button no") << 1 << PromptButton::No << "ABC" << 2;
    QTest::newRow("menu yes") << 2 << PromptButton::Yes << "AB" << 1;
}

void FramePagesTest::deleteSelected()
{
    QFETCH(int, trigger);
    QFETCH(PromptButton, answer);
    QFETCH(QString, expectedOrder);
    QFETCH(int, expectedSelected);

    TFrameScaner frame;
    fill(frame.pages(), "ABC", 2);
    frame.showPage(2);
    m_prompts->answers = {answer};
    // The deletion is driven by a key release, not a press, on the strip widget.
    if (trigger == 0)
        QTest::keyRelease(frame.ui().ImageEnMView1, Qt::Key_Delete);
    else if (trigger == 1)
        frame.ui().btn10->click();
    else
        frame.ui().N1->trigger();

    // Whichever of the three triggers is used, exactly one question is asked, with No as the
    // default, so an accidental Enter keeps the page.
    QCOMPARE(m_prompts->asked.size(), size_t(1));
    const PromptRequest& q = m_prompts->asked.front();
    QCOMPARE(q.caption, QStringLiteral("提示"));
    QCOMPARE(q.text, QStringLiteral("真的删除这幅扫描结果吗？"));
    QCOMPARE(q.icon, PromptIcon::Question);
    QCOMPARE(q.buttons, (QList<PromptButton>{PromptButton::Yes, PromptButton::No}));
    QCOMPARE(q.defaultButton, PromptButton::No);

    QCOMPARE(order(frame.pages()), expectedOrder);
    QCOMPARE(frame.pages().selected(), expectedSelected);
    // The viewer shows the selected page; the label counts the pages after a deletion.
    QCOMPARE(letterOf(frame.ui().ImageEnView1->image()), expectedOrder.at(expectedSelected).toLatin1());
    if (answer == PromptButton::Yes)
        QCOMPARE(frame.ui().lblCountLabel->text(), QStringLiteral("数量:2"));
    // The strip shows the list's selection.
    const QModelIndexList shown = frame.ui().ImageEnMView1->selectionModel()->selectedIndexes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().row(), expectedSelected);
}

void FramePagesTest::deletingTheOnlyPageEmptiesViewerAndLabel()
{
    TFrameScaner frame;
    fill(frame.pages(), "A", 0);
    frame.showPage(0);
    m_prompts->answers = {PromptButton::Yes};
    // The key goes in as an in-out int. The handler writes 0 back once it has dealt with the key
    // and leaves it unchanged otherwise.
    int key = TFrameScaner::kDeleteKey;
    frame.stripKeyReleased(frame.ui().ImageEnMView1, key, Qt::NoModifier);
    QCOMPARE(key, 0);   // handled
    QCOMPARE(frame.pages().count(), 0);
    QCOMPARE(frame.pages().selected(), -1);
    // Removing the last page leaves no selection (-1), a viewer with a null image and a count of
    // zero.
    QVERIFY(frame.ui().ImageEnView1->image().isNull());
    QCOMPARE(frame.ui().lblCountLabel->text(), QStringLiteral("数量:0"));
}

void FramePagesTest::nothingSelected()
{
    TFrameScaner frame;
    fill(frame.pages(), "AB", -1);

    // With no page selected, Delete is not consumed and the menu command asks nothing. Only
    // deleteSelectedPage below tells the user to pick a page first.
    int key = TFrameScaner::kDeleteKey;
    frame.stripKeyReleased(frame.ui().ImageEnMView1, key, Qt::NoModifier);
    QCOMPARE(key, int(TFrameScaner::kDeleteKey));   // left as it was
    frame.deleteFromMenu();
    QVERIFY(m_prompts->asked.empty());

    // Another key with a page selected asks nothing either.
    frame.pages().setSelected(0);
    key = Qt::Key_Backspace;
    frame.stripKeyReleased(frame.ui().ImageEnMView1, key, Qt::NoModifier);
    QVERIFY(m_prompts->asked.empty());

    // deleteSelectedPage with nothing selected gives an Information prompt with only an Ok button
    // and leaves both pages in place.
    frame.pages().deselect();
    frame.deleteSelectedPage();
    QCOMPARE(m_prompts->asked.size(), size_t(1));
    QCOMPARE(m_prompts->asked[0].caption, QStringLiteral("提示"));
    QCOMPARE(m_prompts->asked[0].text, QStringLiteral("请先选择要删除的图像!"));
    QCOMPARE(m_prompts->asked[0].icon, PromptIcon::Information);
    QCOMPARE(m_prompts->asked[0].buttons, QList<PromptButton>{PromptButton::Ok});
    QCOMPARE(order(frame.pages()), QStringLiteral("AB"));
}

void FramePagesTest::clearAllByButton()
{
    TFrameScaner frame;
    fill(frame.pages(), "ABC", 1);
    frame.showPage(1);
    // Brings the label up to the current count, so the No case can check that a refused clear
    // leaves it at 3.
    frame.updateCountLabel();
    frame.session().document().setHasResults(true);

    m_prompts->answers = {PromptButton::No};
    frame.ui().btn11->click();
    QCOMPARE(frame.pages().count(), 3);
    QCOMPARE(frame.ui().lblCountLabel->text(), QStringLiteral("数量:3"));

    m_prompts->answers = {PromptButton::Yes};
    frame.clearPages();
    // Both the button and the direct call ask the same question, so two identical texts are
    // recorded, each defaulting to No.
    QCOMPARE(m_prompts->texts(), QStringList(2, QStringLiteral("真的清除全部扫描结果吗?")));
    QCOMPARE(m_prompts->asked[1].defaultButton, PromptButton::No);
    QCOMPARE(frame.pages().count(), 0);
    QVERIFY(frame.ui().ImageEnView1->image().isNull());
    QCOMPARE(frame.ui().lblCountLabel->text(), QStringLiteral("数量:0"));
    QVERIFY(frame.session().document().hasResults());   // only clearAllImages clears it
}

void FramePagesTest::clearAllImagesAsksNothing()
{
    TFrameScaner frame;
    fill(frame.pages(), "AB", 0);
    frame.showPage(0);
    // The rotation gives page 0 an undo step. The test then checks that a page added later at
    // index 0 does not inherit that step.
    frame.rotateClockwise();
    frame.session().document().setHasResults(true);

    frame.clearAllImages();
    QVERIFY(m_prompts->asked.empty());
    QCOMPARE(frame.pages().count(), 0);
    QVERIFY(frame.ui().ImageEnView1->image().isNull());
    // The pages' undo histories went with them: a new page starts with none.
    fill(frame.pages(), "C", 0);
    QCOMPARE(frame.session().document().editor().undoSteps(0), 0);
    QVERIFY(!frame.session().document().hasResults());
    // With the results flag cleared, encoding any page number yields empty text.
    QCOMPARE(frame.session().document().encodePageBase64(1), std::string());
}

void FramePagesTest::moveDialog_data()
{
    QTest::addColumn<QString>("pages");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expectedOrder");
    QTest::addColumn<int>("expectedSelected");
    // The typed value is a 1-based position and the selection is 0-based. Moving A from index 0 to
    // position 3 gives "BCA", and the selection follows A to index 2.
    QTest::newRow("first to 3") << "ABC" << 0 << "3" << true << "BCA" << 2;
    QTest::newRow("last to 1") << "ABC" << 2 << "1" << true << "CAB" << 0;
    QTest::newRow("same place") << "ABC" << 1 << "2" << true << "ABC" << 1;
    QTest::newRow("cancelled") << "ABC" << 0 << "3" << false << "ABC" << 0;
    // Position 9 with three pages is clamped to 3, so the result matches the "first to 3" row.
    QTest::newRow("past the count is kept in range") << "ABC" << 0 << "9" << true << "BCA" << 2;
    // Empty text is read as the minimum, 1, so C moves to the front and stays selected at index 0.
    QTest::newRow("empty text reads as the minimum") << "ABC" << 2 << "" << true << "CAB" << 0;
    QTest::newRow("nothing selected") << "ABC" << -1 << "2" << true << "ABC" << -1;
    // One page: minimum and maximum are both 1, so no range applies.
    QTest::newRow("one page, 0 moves nothing") << "A" << 0 << "0" << true << "A" << 0;
    QTest::newRow("one page, 5 stays last") << "A" << 0 << "5" << true << "A" << 0;
}

void FramePagesTest::moveDialog()
{
    QFETCH(QString, pages);
    QFETCH(int, selected);
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QString, expectedOrder);
    QFETCH(int, expectedSelected);

    TFrameScaner frame;
    fill(frame.pages(), pages.toLatin1().constData(), selected);
    frame.showPage(selected);
    QString countText, positionText;
    int initialValue = -99;
    int valueAtClose = -99;
    // The hook gets each dialog the frame opens. It returns false for any dialog that is not the
    // move dialog, and otherwise returns whether that dialog was accepted.
    m_prompts->onDialog = [&](QDialog& d) {
        auto* dialog = qobject_cast<TFrmChangePictureIndex*>(&d);
        if (!dialog)
            return false;
        // The labels and the spin value are read before anything is typed, to check what the
        // dialog showed on opening.
        countText = dialog->lblImageCount->text();
        positionText = dialog->lblCurrentImageIndex->text();
        initialValue = dialog->SpinEdit1->value();
        // The value is typed as text rather than set as a number, so that empty or out-of-range
        // input reaches the dialog the way a person's typing would.
        dialog->SpinEdit1->setText(typed);
        if (!ok) {
            dialog->BitBtn2->click();
            return false;
        }
        dialog->BitBtn1->click();   // OK runs the field's range check
        // Read after OK, to see what the range check left. With one page, 5 survives unchanged,
        // yet the list still reads "A".
        valueAtClose = dialog->SpinEdit1->value();
        return dialog->result() == QDialog::Accepted;
    };
    frame.ui().btn13->click();

    QCOMPARE(m_prompts->dialogs, 1);
    // The count label reads "<count> 张" and the position label "第 <n> 张", with n being the 1-based
    // position of the selected page.
    QCOMPARE(countText, QString::number(pages.size()) + QStringLiteral(" 张"));
    QCOMPARE(positionText, QStringLiteral("第 %1 张").arg(selected + 1));
    QCOMPARE(initialValue, selected + 1);
    QCOMPARE(order(frame.pages()), expectedOrder);
    QCOMPARE(frame.pages().selected(), expectedSelected);
    if (expectedSelected >= 0)
        QCOMPARE(letterOf(frame.ui().ImageEnView1->image()), expectedOrder.at(expectedSelected).toLatin1());
    if (QTest::currentDataTag() == QByteArray("one page, 5 stays last"))
        QCOMPARE(valueAtClose, 5);
}

void FramePagesTest::moveDialogWithoutPages()
{
    TFrameScaner frame;
    // With no pages, no dialog opens; an Information prompt is shown instead.
    frame.movePage();
    QCOMPARE(m_prompts->dialogs, 0);
    QCOMPARE(m_prompts->texts(), QStringList{QStringLiteral("当前没有扫描结果!")});
    QCOMPARE(m_prompts->asked[0].icon, PromptIcon::Information);
}

// Drop points are given as a cell of the strip and an offset inside it; "past" is beyond the
// last thumbnail.
void FramePagesTest::dropReordersPages_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("cell");
    QTest::addColumn<QString>("expectedOrder");
    QTest::addColumn<int>("expectedSelected");
    // A drop past the last cell makes the page last: A goes to the end, giving "BCDA", and stays
    // selected at index 3.
    QTest::newRow("past the last thumbnail") << 0 << 99 << "BCDA" << 3;
    // The dragged page takes the index of the cell it is dropped on. A dropped on C's cell 2 gives
    // "BCAD", and D dropped on B's cell 1 gives "ADBC".
    QTest::newRow("forward onto C") << 0 << 2 << "BCAD" << 2;
    QTest::newRow("backward onto B") << 3 << 1 << "ADBC" << 1;
    QTest::newRow("onto itself") << 1 << 1 << "ABCD" << 1;
}

void FramePagesTest::dropReordersPages()
{
    QFETCH(int, selected);
    QFETCH(int, cell);
    QFETCH(QString, expectedOrder);
    QFETCH(int, expectedSelected);

    TFrameScaner frame;
    frame.resize(1200, 700);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    fill(frame.pages(), "ABCD", selected);
    frame.showPage(selected);
    PageStripView* strip = frame.ui().ImageEnMView1;

    QPoint at;
    // A point 20 pixels right of and 10 below the last cell's top-right corner must still fall
    // inside the viewport. There, cellAt returns 4, the page count, which the drop treats as past
    // the end.
    if (cell >= 4) {
        at = strip->cellRect(3).topRight() + QPoint(20, 10);
        QVERIFY(at.x() < strip->viewport()->width());
        QCOMPARE(strip->cellAt(at), 4);
    } else {
        at = strip->cellRect(cell).center();
        QCOMPARE(strip->cellAt(at), cell);
    }
    // stripDragOver accepts a drag that comes from the strip itself. The drop then reorders the
    // pages, and the drag end resets the strip's state.
    QVERIFY(frame.stripDragOver(strip, at));
    frame.stripDrop(strip, at);
    frame.stripDragEnded();

    QCOMPARE(order(frame.pages()), expectedOrder);
    QCOMPARE(frame.pages().selected(), expectedSelected);
    // Once the drag ends, no insertion line remains (-1) and the strip's mouse mode is back to
    // Select.
    QCOMPARE(strip->insertionLineCell(), -1);
    QCOMPARE(strip->mouseMode(), PageStripView::MouseMode::Select);
    QCOMPARE(strip->selectionModel()->selectedIndexes().value(0).row(), expectedSelected);
}

void FramePagesTest::dragOverDrawsLineOnlyForOwnDrags()
{
    TFrameScaner frame;
    frame.resize(1200, 700);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    fill(frame.pages(), "ABC", 0);
    PageStripView* strip = frame.ui().ImageEnMView1;

    QObject stranger;
    // A drag from any other source is refused. It draws no line, and a drop from it leaves the
    // order unchanged.
    QVERIFY(!frame.stripDragOver(&stranger, strip->cellRect(1).center()));
    QCOMPARE(strip->insertionLineCell(), -1);
    frame.stripDrop(&stranger, strip->cellRect(2).center());
    QCOMPARE(order(frame.pages()), QStringLiteral("ABC"));

    QVERIFY(frame.stripDragOver(strip, strip->cellRect(1).center()));
    QCOMPARE(strip->insertionLineCell(), 1);
    // Along the top edge of the cell, 10 pixels in from either side.
    const QRect cellRect = strip->cellRect(1);
    const QLine line = strip->insertionLine(1);
    // For a cell at x 100 that is 120 pixels wide, the line runs from x 110 to x 210, both at the
    // cell's top.
    QCOMPARE(line.p1(), QPoint(cellRect.left() + 10, cellRect.top()));
    QCOMPARE(line.p2(), QPoint(cellRect.left() + cellRect.width() - 10, cellRect.top()));
    // Painted red on the strip.
    QTest::qWait(20);
    const QImage shot = strip->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(line.center()), QColor(Qt::red));
}

void FramePagesTest::thumbnailFitsItsCell_data()
{
    QTest::addColumn<QSize>("page");
    QTest::newRow("landscape") << QSize(300, 100);
    QTest::newRow("wide landscape") << QSize(600, 100);
    QTest::newRow("portrait") << QSize(100, 300);
    QTest::newRow("square") << QSize(200, 200);
}

// The whole thumbnail is painted inside its cell: nothing cut off, the page's shape kept.
void FramePagesTest::thumbnailFitsItsCell()
{
    QFETCH(QSize, page);
    TFrameScaner frame;
    // Page A of the row's size sits second, after a default page B, so its thumbnail lies in cell
    // 1 rather than at the strip's origin.
    const PagePtr a = letterPage('A', page.width(), page.height());
    QVERIFY(showStrip(frame, {letterPage('B'), a}, -1));
    PageStripView* strip = frame.ui().ImageEnMView1;

    const QRect box = colourBox(strip->viewport()->grab().toImage(), letterColour('A'));
    const QRect cell = strip->cellRect(1);
    QVERIFY2(cell.contains(box), qPrintable(QStringLiteral("%1,%2 %3x%4 outside the cell %5,%6 %7x%8")
                                                .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                                                .arg(cell.x()).arg(cell.y()).arg(cell.width()).arg(cell.height())));
    // The whole thumbnail is shown, at its own size: nothing cut off or squeezed.
    const QImage thumb = strip->stripModel().data(strip->stripModel().index(1), Qt::DecorationRole).value<QImage>();
    // The thumbnail's longer side is 96. For the 300x100 row, keeping the shape would give 96 by
    // 32.
    QCOMPARE(std::max(thumb.width(), thumb.height()), 96);
    QVERIFY2(std::abs(box.width() - thumb.width()) <= 1 && std::abs(box.height() - thumb.height()) <= 1,
             qPrintable(QStringLiteral("shown %1x%2, thumbnail %3x%4")
                            .arg(box.width()).arg(box.height()).arg(thumb.width()).arg(thumb.height())));
}

// With a gate (the journal's), a new page's thumbnail stays hidden until the gate lets it show,
// even when it is made long before; an edit hides the new picture the same way; the viewer draws
// a chosen page only once the gate lets it, and not at all when another was chosen meanwhile.
void FramePagesTest::aPageShowsOnceTheGateLetsIt()
{
    TFrameScaner frame;
    PageStripModel& model = frame.ui().ImageEnMView1->stripModel();
    ImageViewer* viewer = frame.ui().ImageEnView1;
    std::vector<std::function<void()>> waiting;
    // The gate stores each show callback instead of running it, so the test decides when each
    // picture may appear.
    frame.setShowGate([&](QObject*, std::function<void()> show) { waiting.push_back(std::move(show)); });
    const auto picture = [&] { return model.data(model.index(0), Qt::DecorationRole).value<QImage>(); };

    frame.session().pages().append(letterPage('A'));
    QCOMPARE(waiting.size(), std::size_t(1));
    QTest::qWait(300);   // the thumbnail is made meanwhile
    QVERIFY(picture().isNull());
    // std::exchange empties the queue and runs the one stored callback, so the next step starts
    // counting from zero.
    std::exchange(waiting, {}).front()();
    QTRY_VERIFY_WITH_TIMEOUT(!picture().isNull(), 10000);

    frame.session().pages().replace(0, letterPage('B'));
    QCOMPARE(waiting.size(), std::size_t(1));
    QTest::qWait(300);
    QVERIFY(picture().isNull());
    std::exchange(waiting, {}).front()();
    QTRY_VERIFY_WITH_TIMEOUT(!picture().isNull(), 10000);

    frame.session().pages().append(letterPage('C'));
    // Drops the callback queued by appending C, so only the two showPage calls below are counted.
    waiting.clear();
    frame.showPage(0);
    frame.showPage(1);
    QCOMPARE(waiting.size(), std::size_t(2));
    QVERIFY(!viewer->hasImage());
    waiting[0]();   // page 0 is no longer the one to show
    QVERIFY(!viewer->hasImage());
    waiting[1]();
    QVERIFY(viewer->hasImage());
    QCOMPARE(viewer->image(), frame.session().pages().at(1)->image());
}

// Selecting a thumbnail frames its cell in the highlight colour; the picture's pixels stay
// exactly as they are unselected.
void FramePagesTest::selectionIsAFrameNotATint()
{
    TFrameScaner frame;
    // Two pages of different shapes give cells with both a picture and empty margin, so the frame
    // at the cell's edge can be told apart from the picture.
    QVERIFY(showStrip(frame, {letterPage('A', 90, 60), letterPage('B', 60, 90)}, -1));
    PageStripView* strip = frame.ui().ImageEnMView1;
    const QImage unselected = strip->viewport()->grab().toImage();
    frame.pages().setSelected(0);
    const QImage selected = strip->viewport()->grab().toImage();

    const QRect cell = strip->cellRect(0);
    const QRect picture = colourBox(unselected, letterColour('A'));
    QVERIFY(!picture.isEmpty());
    for (int y = picture.top(); y <= picture.bottom(); ++y)
        for (int x = picture.left(); x <= picture.right(); ++x)
            QCOMPARE(selected.pixelColor(x, y), unselected.pixelColor(x, y));

    // The frame: the cell's edge has the highlight colour when selected, and not otherwise.
    const QList<QColor> highlights = {strip->palette().color(QPalette::Active, QPalette::Highlight),
                                      strip->palette().color(QPalette::Inactive, QPalette::Highlight)};
    // The midpoints of the cell's four edges must turn to the highlight colour only when the cell
    // is selected.
    for (const QPoint& edge : {QPoint(cell.left(), cell.center().y()), QPoint(cell.right(), cell.center().y()),
                               QPoint(cell.center().x(), cell.top()), QPoint(cell.center().x(), cell.bottom())}) {
        QVERIFY(highlights.contains(selected.pixelColor(edge)));
        QVERIFY(!highlights.contains(unselected.pixelColor(edge)));
    }
}

void FramePagesTest::userSelectionShowsPage()
{
    TFrameScaner frame;
    frame.resize(1200, 700);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    fill(frame.pages(), "ABC", -1);
    PageStripView* strip = frame.ui().ImageEnMView1;
    // A real mouse click on cell 1's centre both selects page B and shows it in the viewer.
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->cellRect(1).center());
    QCOMPARE(frame.pages().selected(), 1);
    QCOMPARE(letterOf(frame.ui().ImageEnView1->image()), 'B');

    // Selection from code is silent: the viewer is not touched.
    frame.pages().setSelected(2);
    QCOMPARE(letterOf(frame.ui().ImageEnView1->image()), 'B');
    QCOMPARE(strip->selectionModel()->selectedIndexes().value(0).row(), 2);

    // showPage(-1) clears the viewer to a null image.
    frame.showPage(-1);
    QVERIFY(frame.ui().ImageEnView1->image().isNull());
}

void FramePagesTest::encodePageBase64()
{
    TFrameScaner frame;
    fill(frame.pages(), "AB", 0);
    ShowCounter notice;
    // The counter is installed on the hint window, to see whether encoding shows a notice.
    frame.FrmHint()->installEventFilter(&notice);

    // Without results every number gives empty text, and no notice appears.
    for (int n : {0, 1, 2})
        QCOMPARE(frame.session().document().encodePageBase64(n), std::string());
    frame.session().document().setHasResults(true);
    // With results present, -1 and 3 are outside the 1-based range of two pages. They return empty
    // text without showing the notice.
    for (int n : {-1, 3})
        QCOMPARE(frame.session().document().encodePageBase64(n), std::string());
    QCOMPARE(notice.shown, 0);

    // 0 names no page: the notice was shown, and hidden again.
    QCOMPARE(frame.session().document().encodePageBase64(0), std::string());
    QCOMPARE(notice.shown, 1);
    QVERIFY(!frame.FrmHint()->isVisible());

    // Page numbers are 1-based here: 2 encodes page B. The notice is shown once more and hidden
    // again before the call returns.
    const std::string text = frame.session().document().encodePageBase64(2);
    QCOMPARE(notice.shown, 2);
    QVERIFY(!frame.FrmHint()->isVisible());
    QCOMPARE(frame.FrmHint()->text(), QStringLiteral("数据格式转换中,请等待......"));
    QVERIFY(text.size() > 76);
    // The base64 text is broken into lines of 76 characters, each ending in CRLF.
    QCOMPARE(text.substr(76, 2), std::string("\r\n"));
    const QImage decoded = QImage::fromData(decodeBase64Lines(text), "JPEG");
    QCOMPARE(decoded.size(), QSize(60, 40));
    // The middle pixel of the 60x40 decoded page must be B's colour, within 8 per channel, since
    // JPEG encoding is lossy.
    const QColor c = decoded.pixelColor(30, 20);
    const QColor expected = letterColour('B');
    QVERIFY(std::abs(c.red() - expected.red()) < 8 && std::abs(c.green() - expected.green()) < 8
            && std::abs(c.blue() - expected.blue()) < 8);
    QCOMPARE(order(frame.pages()), QStringLiteral("AB"));
}

void FramePagesTest::encodeImageBase64Throws()
{
    // Encoding a null QImage throws rather than returning empty text.
    QVERIFY_THROWS_EXCEPTION(std::exception, TFrameScaner::encodeImageBase64(QImage()));
}

void FramePagesTest::uploadButtonFiresHook()
{
    TFrameScaner frame;
    // With no hook set, the click is ignored. Once set, the hook runs once per click and receives
    // the button as the sender.
    frame.ui().btnUpload->click();   // unbound: nothing happens
    QObject* sender = nullptr;
    int calls = 0;
    frame.onUploadClicked = [&](QObject* s) {
        sender = s;
        ++calls;
    };
    frame.ui().btnUpload->click();
    QCOMPARE(calls, 1);
    QCOMPARE(sender, static_cast<QObject*>(frame.ui().btnUpload));
}

// QTEST_MAIN generates main() for this test class. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(FramePagesTest)
#include "test_frame_pages.moc"
