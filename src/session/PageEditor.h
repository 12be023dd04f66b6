#pragma once
// The page document's edits, without widgets: the one path "operation → new page value →
// replace in the list → notify", and a per-page undo history.
//
// An operation is a pure function of the page's image (see ImageOperations.h). apply() saves the
// page's present value on that page's history, replaces the page in the list with a new value
// holding the result (same resolution and output settings) and emits pageEdited once. Histories
// belong to page values, matched by their bitmap: a page that moves in the list keeps its
// history, a page that leaves the list takes it along.
//
// GUI thread only, like the page list's changes.

#include "page/Page.h"
#include "session/UndoHistory.h"

#include <QColor>
#include <QImage>
#include <QObject>

#include <functional>
#include <vector>

namespace tavimo {

class PageList;

// Who asked for an edit: a person in the window (pushed to the web pages as "imageEdited") or a
// command (answered in its own reply, not pushed).
enum class EditOrigin { Person, Command };

class PageEditor : public QObject {
    Q_OBJECT
public:
    using Operation = std::function<QImage(const QImage&)>;

    explicit PageEditor(PageList& pages, QObject* parent = nullptr);

    // Steps kept per page (7 unless set); fewer drops the oldest ones at once.
    void setUndoLimit(int steps);
    int undoLimit() const { return m_limit; }
    // The colour of the area a turn uncovers (the viewer's background in the window).
    void setBackground(QColor colour) { m_background = colour; }
    QColor background() const { return m_background; }

    // Edits the page at index. False, and nothing changes, when no page is there or the
    // operation gave no image.
    bool apply(int index, const Operation& operation, EditOrigin origin = EditOrigin::Person);
    // Turns the page at index by angle degrees, counter-clockwise when positive; the uncovered
    // area in the background colour.
    bool rotate(int index, int angle, EditOrigin origin = EditOrigin::Person);
    // Saves the present value of the page at index on its history without changing the page
    // (a tool that keeps a step of its own before it edits).
    void saveUndoStep(int index);
    // Puts back the newest saved value of the page at index, with the page's present output
    // settings. False when its history is empty.
    bool undo(int index, EditOrigin origin = EditOrigin::Person);
    // Steps saved for the page at index (0 for none or no page).
    int undoSteps(int index) const;

signals:
    // Once per change: the page now at index is the new value.
    void pageEdited(int index, const PagePtr& page, EditOrigin origin);

private:
    struct Entry {
        PagePtr page;   // the value the history belongs to; matched by its bitmap
        UndoHistory history;
    };
    Entry& historyFor(const PagePtr& page);
    Entry* entryOf(const PagePtr& page);
    const Entry* entryOf(const PagePtr& page) const;
    void replace(int index, const PagePtr& old, PagePtr page, EditOrigin origin);
    // Histories of pages no longer in the list go.
    void dropHistoriesOfGonePages();

    PageList& m_pages;
    std::vector<Entry> m_histories;
    int m_limit = 7;
    QColor m_background = Qt::white;
};

} // namespace tavimo
