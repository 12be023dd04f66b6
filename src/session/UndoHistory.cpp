/*
 * Keeps a bounded deque of page values with the newest at the back; pushes trim the front so at
 * most the limit stay.
 */
#include "session/UndoHistory.h"

#include <algorithm>

namespace tavimo {

void UndoHistory::setLimit(int steps)
{
    // A negative limit counts as zero, which turns every push into a no-op; lowering the limit
    // from 7 to 3 with 7 steps drops the four oldest.
    m_limit = std::max(0, steps);
    while (int(m_steps.size()) > m_limit)
        m_steps.pop_front();
}

void UndoHistory::push(QImage image)
{
    // Checked before Page::create, so no page is made when nothing would be kept.
    if (m_limit == 0)
        return;
    push(Page::create(std::move(image)));
}

void UndoHistory::push(PagePtr page)
{
    if (m_limit == 0 || !page)
        return;
    m_steps.push_back(std::move(page));
    while (int(m_steps.size()) > m_limit)
        m_steps.pop_front();
}

PagePtr UndoHistory::popPage()
{
    if (m_steps.empty())
        return {};
    PagePtr page = std::move(m_steps.back());
    m_steps.pop_back();
    return page;
}

QImage UndoHistory::pop()
{
    const PagePtr page = popPage();
    return page ? page->image() : QImage();
}

void UndoHistory::discardNewest()
{
    if (!m_steps.empty())
        m_steps.pop_back();
}

} // namespace tavimo
