#pragma once
// A page's undo history: a stack of saved images with a limit; pushing past the limit
// drops the oldest step.
//
// Steps are kept as page values, so their bitmaps live in the page store (on disk), not in
// memory: saving the page the viewer shows costs nothing, and a history of full-size pages
// does not grow the process.

#include "page/Page.h"

#include <QImage>

#include <deque>

namespace tavimo {

class UndoHistory {
public:
    void setLimit(int steps);
    int limit() const { return m_limit; }

    // Saves an image (it goes to the page store) or a page value as it is.
    void push(QImage image);
    void push(PagePtr page);
    bool isEmpty() const { return m_steps.empty(); }
    int size() const { return int(m_steps.size()); }
    // Takes the newest step off the stack; a null image (page) when the history is empty.
    QImage pop();
    PagePtr popPage();
    // Drops the newest step, if any.
    void discardNewest();
    void clear() { m_steps.clear(); }
    void swap(UndoHistory& other) noexcept { m_steps.swap(other.m_steps); }

private:
    std::deque<PagePtr> m_steps;
    int m_limit = 7;
};

} // namespace tavimo
