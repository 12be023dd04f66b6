/*
 * Keeps the ordered vector of page pointers behind a mutex, with the selected position beside it,
 * and emits signals only after the lock is released. Each change edits m_pages inside a short
 * locked scope, then moves m_selected so that it keeps pointing at the same page where it can,
 * then emits the change's own signal before selectionChanged. The readers at, count and snapshot
 * lock as well, so a snapshot copies the whole vector at one moment.
 */
#include "session/PageList.h"

#include <algorithm>

namespace tavimo {

PageList::PageList(QObject* parent) : QObject(parent) {}

int PageList::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_pages.size());
}

void PageList::setSelected(int index)
{
    if (index < 0 || index >= count())
        index = -1;
    if (index == m_selected)
        return;
    m_selected = index;
    emit selectionChanged(m_selected);
}

PagePtr PageList::at(int index) const
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= int(m_pages.size()))
        return nullptr;
    return m_pages[size_t(index)];
}

std::vector<PagePtr> PageList::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_pages;
}

void PageList::insert(int index, PagePtr page)
{
    {
        std::lock_guard lock(m_mutex);
        index = std::clamp(index, 0, int(m_pages.size()));
        m_pages.insert(m_pages.begin() + index, std::move(page));
    }
    // A selection at or after the insertion point moves down one: selected 2, insert at 2,
    // selected becomes 3, the same page. No selection (-1) never shifts, since index is at least 0
    // after the clamp.
    const bool shifted = m_selected >= index;
    if (shifted)
        ++m_selected;
    emit inserted(index);
    if (shifted)
        emit selectionChanged(m_selected);
}

void PageList::replace(int index, PagePtr page)
{
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || index >= int(m_pages.size()))
            return;
        m_pages[size_t(index)] = std::move(page);
    }
    emit replaced(index);
}

void PageList::remove(int index)
{
    int remaining;
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || index >= int(m_pages.size()))
            return;
        m_pages.erase(m_pages.begin() + index);
        remaining = int(m_pages.size());
    }
    const int before = m_selected;
    // Example: three pages, selected 2, remove 2: remaining is 2, so min(2, 1) selects 1, the new
    // last page. Removing the only selected page gives min(0, -1), that is -1.
    if (m_selected > index)
        --m_selected;
    else if (m_selected == index)
        m_selected = std::min(index, remaining - 1);
    emit removed(index);
    // Also fires when the selected page itself went but its position stayed, because a different
    // page now stands there.
    if (m_selected != before || before == index)
        emit selectionChanged(m_selected);
}

void PageList::clear()
{
    {
        std::lock_guard lock(m_mutex);
        m_pages.clear();
    }
    const bool hadSelection = m_selected != -1;
    m_selected = -1;
    emit cleared();
    if (hadSelection)
        emit selectionChanged(-1);
}

void PageList::move(int from, int to)
{
    {
        std::lock_guard lock(m_mutex);
        const int n = int(m_pages.size());
        if (from < 0 || from >= n)
            return;
        to = std::clamp(to, 0, n - 1);
        if (to == from)
            return;
        PagePtr page = std::move(m_pages[size_t(from)]);
        m_pages.erase(m_pages.begin() + from);
        m_pages.insert(m_pages.begin() + to, std::move(page));
    }
    // Example: selected 2, move 1 to 3 gives 1 (the page slid up); move 3 to 1 gives 3 (it slid
    // down).
    if (m_selected == from)
        m_selected = to;
    else if (from < m_selected && m_selected <= to)
        --m_selected;
    else if (to <= m_selected && m_selected < from)
        ++m_selected;
    emit moved(from, to);
    // Fires after every move that happened, even when the selected position did not change.
    emit selectionChanged(m_selected);
}

void PageList::setOutputForAll(OutputSettings output)
{
    std::vector<int> changed;
    {
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_pages.size(); ++i) {
            // Equal settings keep the page and send no signal; each changed index gets its own
            // replaced once the lock is released.
            if (m_pages[i]->output() == output)
                continue;
            m_pages[i] = m_pages[i]->withOutput(output);
            changed.push_back(int(i));
        }
    }
    for (int i : changed)
        emit replaced(i);
}

} // namespace tavimo
