/*
 * Holds the insertion position of one scan run and works out the selection after it from the
 * distance to the list's end noted at construction.
 */
#include "session/ScanRun.h"

namespace tavimo {

ScanRun::ScanRun(PageList& pages, bool insertMode)
    : m_pages(pages), m_insertMode(insertMode), m_distanceFromEnd(pages.count() - pages.selected()),
      m_hadSelection(pages.selected() >= 0)
{
}

void ScanRun::deselectWhenAppending()
{
    if (!m_insertMode)
        m_pages.deselect();
}

void ScanRun::startInserting()
{
    const int selected = m_pages.selected();
    m_insertAt = selected >= 0 ? selected : m_pages.count();
}

void ScanRun::insertAcquired(PagePtr page)
{
    m_pages.insert(m_insertAt, std::move(page));
    ++m_insertAt;
    ++m_added;
}

int ScanRun::selectionAfterRun() const
{
    const int count = m_pages.count();
    // Example: five pages, 1 selected, distance 4; three pages go in before it, count 8, and 8 − 4
    // selects 4, the same page.
    const int position = m_insertMode && m_hadSelection ? count - m_distanceFromEnd : count - 1;
    return position >= 0 && position < count ? position : -1;
}

} // namespace tavimo
