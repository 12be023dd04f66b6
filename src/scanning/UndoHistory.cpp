/*
 * Keeps saved images oldest-first in a deque. push appends and trims from the front down to
 * m_limit; pop and discardNewest take from the back.
 */
#include "scanning/UndoHistory.h"

#include <algorithm>

namespace tavimo {

void UndoHistory::setLimit(int steps)
{
    // Negative limits become 0. Lowering the limit drops the oldest steps at once, so 7 steps
    // under a limit of 3 keep the newest 3.
    m_limit = std::max(0, steps);
    while (int(m_steps.size()) > m_limit)
        m_steps.pop_front();
}

void UndoHistory::push(QImage image)
{
    // With a limit of 0, nothing is kept.
    if (m_limit == 0)
        return;
    m_steps.push_back(std::move(image));
    while (int(m_steps.size()) > m_limit)
        m_steps.pop_front();
}

QImage UndoHistory::pop()
{
    if (m_steps.empty())
        return {};
    QImage image = std::move(m_steps.back());
    m_steps.pop_back();
    return image;
}

void UndoHistory::discardNewest()
{
    if (!m_steps.empty())
        m_steps.pop_back();
}

} // namespace tavimo
