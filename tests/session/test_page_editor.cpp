// The page editor with no window: each edit replaces the page with a new value and is announced
// once; each page keeps its own undo history, which follows the page through the list.
#include "session/ImageOperations.h"
#include "session/PageEditor.h"
#include "session/PageList.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tavimo;

namespace {

QImage solid(QColor colour, int w = 30, int h = 20)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// Red with one blue corner, so that every turn shows.
QImage marked()
{
    QImage image = solid(Qt::red);
    image.setPixelColor(0, 0, Qt::blue);
    return image;
}

// QTransform's rotate(90) turns clockwise in Qt's y-down coordinates, the same as a turn of 270 in
// the editor.
QImage turnedRight(const QImage& image) { return image.transformed(QTransform().rotate(90)); }

} // namespace

class PageEditorTest : public QObject {
    Q_OBJECT
private slots:
    void anEditReplacesThePageAndNotifiesOnce();
    void undoIsPerPageAndFollowsThePage();
    void nothingToEditChangesNothing();
    void theLimitDropsTheOldestSteps();
    void clearingTheListDropsTheHistories();
};

void PageEditorTest::anEditReplacesThePageAndNotifiesOnce()
{
    PageList pages;
    const OutputSettings output{PdfCompression::Jpeg, TiffCompression::Lzw};
    // The first page carries resolutions and output settings that an edit must pass on to the new
    // page.
    pages.append(Page::create(marked(), 150, 200, output));
    pages.append(Page::create(solid(Qt::blue, 40, 10)));
    PageEditor editor(pages);
    QSignalSpy edited(&editor, &PageEditor::pageEdited);
    QSignalSpy replaced(&pages, &PageList::replaced);
    const PagePtr before = pages.at(0);

    // Returns true when the edit took place; the origin is handed through to pageEdited.
    QVERIFY(editor.rotate(0, 270, EditOrigin::Command));
    const PagePtr after = pages.at(0);
    // An edit puts a new Page value into the list instead of changing the old one.
    QVERIFY(after != before);
    QCOMPARE(after->image(), turnedRight(marked()));
    QCOMPARE(after->dpiX(), 150);
    QCOMPARE(after->dpiY(), 200);
    QVERIFY(after->output() == output);
    QCOMPARE(before->image(), marked());   // page values are never changed in place
    QCOMPARE(edited.count(), 1);
    QCOMPARE(replaced.count(), 1);
    // pageEdited carries the index, the new page and the origin, in that order.
    QCOMPARE(edited.at(0).at(0).toInt(), 0);
    QCOMPARE(edited.at(0).at(1).value<PagePtr>(), after);
    QCOMPARE(edited.at(0).at(2).value<EditOrigin>(), EditOrigin::Command);
    QCOMPARE(pages.at(1)->image(), solid(Qt::blue, 40, 10));
}

void PageEditorTest::undoIsPerPageAndFollowsThePage()
{
    PageList pages;
    pages.append(Page::create(solid(Qt::red)));
    pages.append(Page::create(solid(Qt::green)));
    PageEditor editor(pages);
    QSignalSpy edited(&editor, &PageEditor::pageEdited);
    // A rectangle over the whole 30 x 20 page, so fillInside turns page 0 white.
    const Selection all = Selection::rectangle(QRect(0, 0, 30, 20), QSize(30, 20));

    QVERIFY(editor.apply(0, [&](const QImage& i) { return imageops::fillInside(i, all); }));
    QVERIFY(editor.rotate(0, 90));
    QVERIFY(editor.rotate(1, 180));
    // Page 0 holds two steps, the fill and then the turn; page 1 holds one.
    QCOMPARE(editor.undoSteps(0), 2);
    QCOMPARE(editor.undoSteps(1), 1);

    // A page put before both moves them; each history goes with its page.
    pages.insert(0, Page::create(solid(Qt::black)));
    // The inserted black page is index 0 with no history; the red page is now index 1 and the
    // green one index 2.
    QCOMPARE(editor.undoSteps(0), 0);
    QVERIFY(!editor.undo(0));
    QCOMPARE(pages.at(0)->image(), solid(Qt::black));

    const int before = edited.count();
    // Undoing index 2 reverts the green page's half turn and is announced once.
    QVERIFY(editor.undo(2));
    QCOMPARE(pages.at(2)->image(), solid(Qt::green));
    QCOMPARE(edited.count(), before + 1);
    QVERIFY(editor.undo(1));
    // The first undo reverts the turn, leaving the white fill at 30 x 20; the second reverts the
    // fill.
    QCOMPARE(pages.at(1)->image(), solid(Qt::white));
    QVERIFY(editor.undo(1));
    QCOMPARE(pages.at(1)->image(), solid(Qt::red));
    QVERIFY(!editor.undo(1));
    // Three successful undos make three announcements; the failed fourth makes none.
    QCOMPARE(edited.count(), before + 3);

    // A page that leaves the list takes its history along.
    QVERIFY(editor.rotate(1, 90));
    // After the removal the green page is index 1, its history already undone to nothing, and the
    // yellow page index 2, so neither picks up the removed page's step.
    pages.remove(1);
    pages.append(Page::create(solid(Qt::yellow)));
    QCOMPARE(editor.undoSteps(1), 0);
    QCOMPARE(editor.undoSteps(2), 0);
}

void PageEditorTest::nothingToEditChangesNothing()
{
    PageList pages;
    pages.append(Page::create(solid(Qt::red)));
    PageEditor editor(pages);
    QSignalSpy edited(&editor, &PageEditor::pageEdited);
    const PagePtr before = pages.at(0);
    // -1 and 1 are both out of range for a one-page list.
    QVERIFY(!editor.rotate(-1, 90));
    QVERIFY(!editor.rotate(1, 90));
    // An operation that yields a null image is refused and records no step.
    QVERIFY(!editor.apply(0, [](const QImage&) { return QImage(); }));
    QVERIFY(!editor.undo(0));
    QCOMPARE(pages.at(0), before);
    QCOMPARE(editor.undoSteps(0), 0);
    QCOMPARE(edited.count(), 0);
}

void PageEditorTest::theLimitDropsTheOldestSteps()
{
    PageList pages;
    pages.append(Page::create(marked()));
    PageEditor editor(pages);
    // Only the newest three steps are kept; older ones fall away as new edits come.
    editor.setUndoLimit(3);
    for (int i = 0; i < 5; ++i)
        QVERIFY(editor.rotate(0, 270));   // five quarter turns clockwise
    QCOMPARE(editor.undoSteps(0), 3);
    // Undoes until undo returns false.
    while (editor.undo(0)) {
    }
    // The two oldest steps were dropped: three undos end two turns from the original.
    QCOMPARE(pages.at(0)->image(), turnedRight(turnedRight(marked())));
    // A limit of 0 keeps no history: the edit succeeds but cannot be undone.
    editor.setUndoLimit(0);
    QVERIFY(editor.rotate(0, 90));
    QCOMPARE(editor.undoSteps(0), 0);
}

void PageEditorTest::clearingTheListDropsTheHistories()
{
    PageList pages;
    pages.append(Page::create(solid(Qt::red)));
    PageEditor editor(pages);
    QVERIFY(editor.rotate(0, 90));
    // Clearing drops every history, so the new page at index 0 starts with none.
    pages.clear();
    pages.append(Page::create(solid(Qt::green)));
    QCOMPARE(editor.undoSteps(0), 0);
    QVERIFY(!editor.undo(0));
}

QTEST_GUILESS_MAIN(PageEditorTest)
#include "test_page_editor.moc"
