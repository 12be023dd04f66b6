#pragma once
// The viewer's undo history: a stack of saved images with a limit; pushing past the limit
// drops the oldest step.

#include <QImage>

#include <deque>

namespace tavimo {

class UndoHistory {
public:
    void setLimit(int steps);
    int limit() const { return m_limit; }

    void push(QImage image);
    bool isEmpty() const { return m_steps.empty(); }
    int size() const { return int(m_steps.size()); }
    // Takes the newest step off the stack; a null image when the history is empty.
    QImage pop();
    // Drops the newest step, if any.
    void discardNewest();
    void clear() { m_steps.clear(); }

private:
    std::deque<QImage> m_steps;
    int m_limit = 7;
};

} // namespace tavimo
