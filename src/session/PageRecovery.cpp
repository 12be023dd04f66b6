/*
 * Feeds every change of the document's page list into a PageJournal built on the store, and
 * recovers or discards the pages of ended runs through that store. The constructor wires each list
 * signal to the matching journal call; before each call restartedJournal may restart a failed
 * journal from a snapshot, and then the change is already in it and is not told again. recover
 * appends through the list, so the connected slots journal the recovered pages as inserts before
 * sync lets the old folder go. whenSafe hands a callback to the journal and brings it back to the
 * GUI thread.
 */
#include "session/PageRecovery.h"

#include "page/PageJournal.h"
#include "session/PageDocument.h"
#include "session/PageList.h"
#include "session/SessionLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace tavimo {

PageRecovery::PageRecovery(PageDocument& document, std::shared_ptr<PageStore> store, QObject* parent)
    : QObject(parent), m_document(document), m_store(std::move(store)),
      m_journal(std::make_unique<PageJournal>(m_store))
{
    PageList& list = m_document.pages();
    PageJournal* journal = m_journal.get();
    // Told on this thread, in the order the list changed; the slots only queue.
    connect(&list, &PageList::inserted, this, [this, journal, &list](int index) {
        // The page is read back from the list at once, so the journal gets the value now at index.
        if (!restartedJournal())
            journal->inserted(index, list.at(index));
    });
    connect(&list, &PageList::replaced, this, [this, journal, &list](int index) {
        if (!restartedJournal())
            journal->replaced(index, list.at(index));
    });
    connect(&list, &PageList::removed, this, [this, journal](int index) {
        if (!restartedJournal())
            journal->removed(index);
    });
    connect(&list, &PageList::moved, this, [this, journal](int from, int to) {
        if (!restartedJournal())
            journal->moved(from, to);
    });
    connect(&list, &PageList::cleared, this, [this, journal] {
        if (!restartedJournal())
            journal->cleared();
    });
}

void PageRecovery::whenSafe(QObject* context, std::function<void()> done)
{
    QPointer<QObject> guard(context);
    QThread* const gui = thread();
    // The journal may run this on the GUI thread or on its own; the thread check picks a direct
    // call or a queued one.
    m_journal->whenWritten([guard, gui, done = std::move(done)]() mutable {
        if (QThread::currentThread() == gui) {
            // A guard that reads null means context was deleted meanwhile, and done is skipped.
            if (guard)
                done();
            return;
        }
        // From the journal's thread, through the application (which outlives this object).
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [guard, done = std::move(done)] {
                if (guard)
                    done();
            },
            Qt::QueuedConnection);
    });
}

bool PageRecovery::restartedJournal()
{
    // Restarts only when the journal failed and the store no longer reports a failure; while the
    // store still fails, the change goes to the stopped journal as usual.
    if (!m_journal->failure() || m_store->failure())
        return false;
    return m_journal->restart(m_document.pages().snapshot());
}

PageRecovery::~PageRecovery() = default;

std::vector<PageStore::DeadRun> PageRecovery::deadRuns() const
{
    return m_store->deadRuns();
}

int PageRecovery::recover(const QString& folder)
{
    std::vector<PagePtr> pages = PageJournal::recover(m_store, folder);
    const int count = int(pages.size());
    PageList& list = m_document.pages();
    // The index of the first recovered page; it is selected only when nothing was selected before.
    const int first = list.count();
    for (PagePtr& page : pages)
        list.append(std::move(page));
    qCInfo(lcSession) << "recovered" << count << "pages of" << folder;
    if (count > 0) {
        m_document.setHasResults(true);
        if (list.selected() < 0)
            m_document.selectPage(first);
        m_document.announceCount();
    }
    // Both runs name the files until this run's journal holds them: a crash in between loses
    // nothing (the pages would come twice, never not at all).
    if (m_journal->sync())
        m_store->discardRun(folder);
    else
        qCWarning(lcSession) << "keeping" << folder << "- its pages are not in this run's journal";
    // Emitted even when no pages came back or the folder was kept.
    emit deadRunsChanged();
    return count;
}

int PageRecovery::recoverNewest()
{
    const std::vector<PageStore::DeadRun> runs = deadRuns();
    // Takes the first run deadRuns lists; none gives 0 without touching the list.
    return runs.empty() ? 0 : recover(runs.front().folder);
}

bool PageRecovery::discard(const QString& folder)
{
    // deadRunsChanged is emitted whether or not anything was removed.
    const bool removed = m_store->discardRun(folder);
    emit deadRunsChanged();
    return removed;
}

} // namespace tavimo
