#pragma once
// The ordered page list with its one selected position.
//
// Owned and changed by the GUI thread only. Any thread may take a snapshot(): the pages are
// immutable, so a snapshot is a consistent copy of the list at one moment.

#include "page/Page.h"

#include <QObject>

#include <mutex>
#include <vector>

namespace tavimo {

class PageList : public QObject {
    Q_OBJECT
public:
    explicit PageList(QObject* parent = nullptr);

    int count() const;
    int selected() const { return m_selected; }
    // Sets the selected position; a position outside the list selects nothing (-1).
    // Fires selectionChanged only, never the user-selection event of the strip.
    void setSelected(int index);
    void deselect() { setSelected(-1); }

    PagePtr at(int index) const;                 // nullptr outside the list
    std::vector<PagePtr> snapshot() const;       // safe from any thread

    // Inserts at index (clamped to 0..count); the selection keeps pointing at its page.
    void insert(int index, PagePtr page);
    void append(PagePtr page) { insert(count(), std::move(page)); }
    // Replaces the page at index; does nothing outside the list.
    void replace(int index, PagePtr page);
    // Deletes the page at index. When the selected page goes, the page now at its position is
    // selected, else the new last page, else nothing. Outside the list nothing happens.
    void remove(int index);
    void clear();
    // Moves the page at from to position to (at or past the end: last); the selection follows
    // the moved page. A from outside the list does nothing.
    void move(int from, int to);
    // Gives every page the output settings (pages whose settings differ are replaced).
    void setOutputForAll(OutputSettings output);

signals:
    void inserted(int index);
    void removed(int index);
    void replaced(int index);
    void moved(int from, int to);
    void cleared();
    void selectionChanged(int index);

private:
    mutable std::mutex m_mutex;   // guards m_pages against snapshot() from other threads
    std::vector<PagePtr> m_pages;
    int m_selected = -1;
};

} // namespace tavimo
