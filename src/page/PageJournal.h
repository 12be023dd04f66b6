#pragma once
// The journal of the page list: a file named "journal" in the run folder that says, after a kill
// or a power cut at any moment, which complete pages the list held and in which order, so that
// the next start can bring them back.
//
// - The owner of the list tells every change (insert, replace, remove, move, clear) in the order
//   it happened, on its own thread; the calls only queue the change and return.
// - A thread of the journal takes the queued changes in order: it has the page files written
//   (PageStore::persist, the same file the store writes anyway), flushes them and the folder to
//   the disk (fsync), and only then appends the changes' entries and flushes the journal. So an
//   entry never names a file that a power cut could lose.
// - An entry is one line: a CRC-32 of the rest of the line (8 hex digits), a space, the change.
//   Reading stops at the first line that is incomplete, damaged or does not fit the list (a torn
//   tail): the list is the one of the last complete entry.
// - A page's file stays until the entry that drops the page is in the journal: the journal holds
//   the pages of the list as journalled.
// - A page file that cannot be written, or an entry that cannot be appended (a full disk), stops
//   the journal: what it holds still describes complete pages. The failure goes to the store
//   (PageStore::reportFailure), which stops a scan with its message. restart() starts it over
//   with the whole list (a new journal replaces the old one at once, by rename).
//
// Recovery: read() gives a run folder's journalled list; recover() brings those pages into a
// store (their files linked into its run folder, so they are the same bytes).

#include "page/Page.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavimo {

class PageStore;

// One page as the journal names it.
struct JournalPage {
    QString file;              // the file's name in its run folder
    int width = 0;
    int height = 0;
    QImage::Format format = QImage::Format_Invalid;
    QList<QRgb> colorTable;
    qsizetype bytesPerLine = 0;
    qint64 encodedBytes = 0;   // 0: the file holds the rows as they are
    int dpiX = 0;
    int dpiY = 0;
    OutputSettings output;
};

class PageJournal {
public:
    static constexpr char kFileName[] = "journal";

    // Journals into store's run folder (nothing, when the store has none).
    explicit PageJournal(std::shared_ptr<PageStore> store);
    // Writes what is queued, then stops.
    ~PageJournal();
    PageJournal(const PageJournal&) = delete;
    PageJournal& operator=(const PageJournal&) = delete;

    void inserted(int index, PagePtr page);
    void replaced(int index, PagePtr page);
    void removed(int index);
    void moved(int from, int to);
    void cleared();
    // After a failure: journals list (the whole list as it is now) into a new journal that
    // replaces the old one, and goes on from there. False when the journal has not failed (or
    // never started).
    bool restart(std::vector<PagePtr> list);

    // Waits until every change told so far is in the journal on disk; false when the journal
    // has stopped (see failure()).
    bool sync();
    // Runs done once every change told so far is in the journal on disk, or the journal has
    // stopped: at once on the caller's thread when nothing waits, else on the journal's thread.
    void whenWritten(std::function<void()> done);
    std::optional<std::string> failure() const;

    // The list a run folder's journal describes (empty without a journal).
    static std::vector<JournalPage> read(const QString& runFolder);
    // The pages of a run folder's journal, their files linked into store's run folder: new pages
    // of store, in list order. A page whose file is missing or does not fit is left out (logged).
    static std::vector<PagePtr> recover(const std::shared_ptr<PageStore>& store, const QString& runFolder);

    // One journal line for a change (for tests that write journals of their own).
    static std::string line(std::string_view change);

private:
    enum class Op { Insert, Replace, Remove, Move, Clear, Restart };
    struct Change {
        Op op;
        int index = 0;
        int to = 0;
        PagePtr page;
        std::vector<PagePtr> list;   // Restart
    };
    void tell(Change change);
    void run();
    // Journals the batch in chunks; false when the journal failed (and stopped).
    bool write(std::vector<Change>& batch);
    // A change's line, its page file written and flushed first; empty on failure.
    std::string entry(const Change& change, bool& newFile);
    // Appends the lines of batch[from, to) and flushes them (the caller then counts them written).
    bool commit(std::vector<Change>& batch, std::size_t from, std::size_t to, const std::string& text,
                bool newFiles);
    void fail(const std::string& message);
    // Runs the whenWritten callbacks whose changes are written (all of them after a failure).
    void runWritten();
    // Writes a new journal of list and puts it in place of the old one.
    bool rewrite(std::vector<PagePtr> list);
    // Counts changes as written and runs what waited for them.
    void markWritten(std::uint64_t changes);

    std::shared_ptr<PageStore> m_store;
    QString m_folder;
    int m_fd = -1;
    int m_folderFd = -1;
    qint64 m_size = 0;
    std::size_t m_entries = 0;   // entries in the journal file
    // A journal of more entries than this, and four times as many as the list has pages, is
    // written anew.
    static constexpr std::size_t kCompactAfter = 4096;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Change> m_queue;
    std::uint64_t m_told = 0;
    std::uint64_t m_written = 0;
    bool m_stopping = false;
    std::optional<std::string> m_failure;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> m_whenWritten;   // (told, done)

    // Journal thread only: the list as journalled (holding its pages keeps their files) and the
    // bitmaps whose files are on the disk already.
    std::vector<PagePtr> m_journalled;
    std::unordered_set<std::uint64_t> m_synced;
    std::thread m_thread;
};

} // namespace tavimo
