#pragma once
// Where the pages of one scan run go in the page list, and which page is selected after it.
//
// Insert mode up: the selection is dropped and the pages are appended; afterwards the last
// page is selected. Insert mode down: the pages go in before the selected page (appended
// when nothing is selected), in scan order; afterwards the page that was selected before the
// run is selected again, now further down the list.

#include "session/PageList.h"

namespace tavimo {

class ScanRun {
public:
    // Notes how far the selected position stands from the end of the list (count − selected,
    // with −1 for no selection), before anything changes.
    ScanRun(PageList& pages, bool insertMode);

    // With insert mode up, deselects the list so that the pages are appended.
    void deselectWhenAppending();
    // Fixes the insertion position: the selected position, or the end when none is selected.
    void startInserting();
    // Inserts an acquired page at the insertion position, which then advances by one.
    void insertAcquired(PagePtr page);

    int insertionPosition() const { return m_insertAt; }
    int pagesAdded() const { return m_added; }
    // The position to select after the run (−1 when there is none).
    int selectionAfterRun() const;

private:
    PageList& m_pages;
    bool m_insertMode;
    int m_distanceFromEnd;
    bool m_hadSelection;
    int m_insertAt = 0;
    int m_added = 0;
};

} // namespace tavimo
