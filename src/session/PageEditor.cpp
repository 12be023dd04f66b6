/*
 * Applies image operations to pages in the list and keeps one undo history per edited page,
 * matched by bitmap id. apply pushes the page's old value and then stores the result; undo pops a
 * saved value back. replace moves the history to the page's new value, or drops the history once
 * it is empty. Histories whose pages have left the list are pruned each time a history is fetched
 * or created, and all of them go when the list is cleared.
 */
#include "session/PageEditor.h"

#include "session/ImageOperations.h"
#include "session/PageList.h"

#include <algorithm>

namespace tavimo {

PageEditor::PageEditor(PageList& pages, QObject* parent) : QObject(parent), m_pages(pages)
{
    // The histories belong to pages that are gone.
    connect(&m_pages, &PageList::cleared, this, [this] { m_histories.clear(); });
}

void PageEditor::setUndoLimit(int steps)
{
    // Negative limits become 0, and histories that already exist take the new limit as well.
    m_limit = std::max(0, steps);
    for (Entry& entry : m_histories)
        entry.history.setLimit(m_limit);
}

PageEditor::Entry* PageEditor::entryOf(const PagePtr& page)
{
    // Entries are matched by bitmap id rather than by pointer.
    auto it = std::find_if(m_histories.begin(), m_histories.end(),
                           [&](const Entry& e) { return e.page->bitmapId() == page->bitmapId(); });
    return it == m_histories.end() ? nullptr : &*it;
}

const PageEditor::Entry* PageEditor::entryOf(const PagePtr& page) const
{
    return const_cast<PageEditor*>(this)->entryOf(page);
}

bool PageEditor::apply(int index, const Operation& operation, EditOrigin origin)
{
    const PagePtr old = m_pages.at(index);
    // With no page at the index or an empty operation, nothing is pushed and false is returned.
    if (!old || !operation)
        return false;
    QImage result = operation(old->image());
    // A null result leaves both the page and its history untouched.
    if (result.isNull())
        return false;
    // The page value as stored is the step: its bitmap stays in the page store.
    historyFor(old).history.push(old);
    replace(index, old, Page::create(std::move(result), old->dpiX(), old->dpiY(), old->output()), origin);
    return true;
}

PageEditor::Entry& PageEditor::historyFor(const PagePtr& page)
{
    // Pruning here keeps entries for removed pages from piling up.
    dropHistoriesOfGonePages();
    if (Entry* entry = entryOf(page))
        return *entry;
    m_histories.push_back(Entry{page, {}});
    // A new history starts with the current limit.
    m_histories.back().history.setLimit(m_limit);
    return m_histories.back();
}

void PageEditor::saveUndoStep(int index)
{
    // Saves the current value without changing the page; an index with no page does nothing.
    if (const PagePtr page = m_pages.at(index))
        historyFor(page).history.push(page);
}

bool PageEditor::rotate(int index, int angle, EditOrigin origin)
{
    const QColor background = m_background;
    return apply(index, [angle, background](const QImage& image) { return imageops::rotate(image, angle, background); },
                 origin);
}

bool PageEditor::undo(int index, EditOrigin origin)
{
    const PagePtr current = m_pages.at(index);
    if (!current)
        return false;
    Entry* entry = entryOf(current);
    // Without a saved step, the page stays as it is.
    if (!entry || entry->history.isEmpty())
        return false;
    const PagePtr step = entry->history.popPage();
    // The saved value goes back as it is, with today's output settings.
    replace(index, current, step->withOutput(current->output()), origin);
    return true;
}

int PageEditor::undoSteps(int index) const
{
    const PagePtr page = m_pages.at(index);
    const Entry* entry = page ? entryOf(page) : nullptr;
    // Gives 0 for an index with no page and for a page with no history.
    return entry ? entry->history.size() : 0;
}

void PageEditor::replace(int index, const PagePtr& old, PagePtr page, EditOrigin origin)
{
    // The history follows the page to its new value.
    if (Entry* entry = entryOf(old)) {
        // After one rotate and one undo, the history is empty here and the entry is erased, so
        // undoSteps gives 0.
        if (entry->history.isEmpty())
            std::erase_if(m_histories, [&](const Entry& e) { return e.page->bitmapId() == old->bitmapId(); });
        else
            entry->page = page;
    }
    m_pages.replace(index, page);
    // The list already holds the new page when listeners hear of the edit.
    emit pageEdited(index, page, origin);
}

void PageEditor::dropHistoriesOfGonePages()
{
    const std::vector<PagePtr> pages = m_pages.snapshot();
    // An entry stays only while some page in the list shares its bitmap id.
    std::erase_if(m_histories, [&](const Entry& e) {
        return std::none_of(pages.begin(), pages.end(),
                            [&](const PagePtr& q) { return q->bitmapId() == e.page->bitmapId(); });
    });
}

} // namespace tavimo
