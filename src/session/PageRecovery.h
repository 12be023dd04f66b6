#pragma once
// Keeps the page list's journal and brings back the pages of runs that ended without cleaning up
// (killed, crashed, power cut).
//
// Every change of the document's list goes to a PageJournal in the store's run folder, in the
// order it happened. The pages of an ended run (PageStore::deadRuns, newest first) can be
// recovered: appended to the list, byte for byte the pages it held at its last journalled
// change, and their run folder removed once this run's journal holds them; or discarded. Nothing
// of this goes on the wire: a page that asks sees the recovered pages as any others.
//
// GUI thread, like the list.

#include "page/PageStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tavimo {

class PageDocument;
class PageJournal;

class PageRecovery : public QObject {
    Q_OBJECT
public:
    PageRecovery(PageDocument& document, std::shared_ptr<PageStore> store, QObject* parent = nullptr);
    ~PageRecovery() override;   // writes the changes told so far into the journal

    // Ended runs with pages, newest first.
    std::vector<PageStore::DeadRun> deadRuns() const;
    // Appends the pages of the ended run in folder; the number of pages recovered. The folder
    // goes once they are in this run's journal (it stays when they could not be journalled).
    int recover(const QString& folder);
    // The newest ended run's pages (0 when there is none).
    int recoverNewest();
    // Removes an ended run's pages for good.
    bool discard(const QString& folder);

    PageJournal& journal() { return *m_journal; }
    // Runs done on the GUI thread, if context still exists, once every change of the list so
    // far is in the journal on disk (or the journal has stopped): what is shown after it cannot
    // be lost. At once when nothing waits.
    void whenSafe(QObject* context, std::function<void()> done);

signals:
    // The list of ended runs changed (one recovered or discarded).
    void deadRunsChanged();

private:
    // A journal that stopped (a full disk) starts over with the whole list at the next change
    // once the failure was told (the store's failure cleared). True when it did: the change is
    // in the list it journals.
    bool restartedJournal();

    PageDocument& m_document;
    std::shared_ptr<PageStore> m_store;
    std::unique_ptr<PageJournal> m_journal;
};

} // namespace tavimo
