#pragma once
// Where page bitmaps live: one file per bitmap in a folder of this run, under
// ${XDG_CACHE_HOME:-~/.cache}/tavimo/run-<pid>-<random>, so that memory does not grow with the
// number of pages.
//
// - add() takes a new bitmap. It stays in memory until a writer thread of the store has written
//   its file (small bitmaps are never written: a file would cost more than it saves).
// - Reading a bitmap back goes through a small cache of recent bitmaps, bounded by bytes
//   (least recently used first out), so the viewer's page and the pages just scanned cost no
//   read.
// - The run folder holds a lock file locked (flock) for the store's life. A run whose lock is free
//   ended without cleaning up (killed, crashed, power cut). Opening a store removes such folders,
//   except those whose journal (PageJournal) still holds pages and changed less than
//   kKeepDeadRunDays ago: those are kept for recovery (deadRuns(), PageJournal::recover,
//   discardRun). Closing a store removes its own folder. A link named like a run is removed itself, never followed; a run
//   folder is always made new (a name already taken, a link above all, is refused).
// - The base folder and the run folders are 0700, every file in them 0600.
// - Files are the bitmap's rows losslessly encoded (PageCodec: per-row prediction and zstd; a
//   noisy colour scan shrinks to about half, clean paper a hundred times), or the rows as they
//   are when that would not be smaller (bench/bench_pagecodec).
//
// Write failures (disk full, folder gone, ...) lose nothing: the bitmap stays in memory. So does
// a bitmap that comes when the disk is nearly full (see Options::reservePages). The
// store remembers the failure; failure() tells it, flush() throws PageStoreError for it, and a
// failure handler (if set) is called on the writer thread. A scan run checks failure() after each
// page and stops with the message; the pages so far stay in the list.

#include <QImage>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavimo {

class StoredBitmap;
class StoredBytes;
struct JournalPage;

class PageStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PageStore : public std::enable_shared_from_this<PageStore> {
public:
    struct Options {
        // Bytes of read-back bitmaps kept in memory: three A4 colour pages at 300 dpi.
        qint64 cacheBytes = qint64(3) * 2480 * 3508 * 3;
        // Bitmaps smaller than this stay in memory.
        qint64 minFileBytes = 64 * 1024;
        // Bitmaps waiting for their file: add() waits while more than this is waiting (the
        // scanner then runs at the speed of the disk instead of filling memory).
        qint64 pendingLimit = qint64(4) * 2480 * 3508 * 3;
        // Files are encoded (PageCodec) when that makes them smaller; false: rows as they are.
        bool compress = true;
        // Room left on the folder's file system: a bitmap is not written when, after the bitmaps
        // waiting for their file, less than this many more of its size would fit (it stays in
        // memory, and the store reports a failure, which stops a scan before the disk is full
        // and other programs starve). 0: write until the disk is full.
        int reservePages = 20;
    };

    // The store of this process, in the default base folder; made on first use and closed when
    // the process ends normally. If the folder cannot be made, bitmaps stay in memory (logged,
    // and failure() says so).
    static std::shared_ptr<PageStore> shared();
    // ${XDG_CACHE_HOME:-$HOME/.cache}/tavimo
    static QString defaultBaseFolder();

    // Cleans the base folder of dead runs' folders and makes this run's folder in it.
    static std::shared_ptr<PageStore> open(const QString& baseFolder, Options options);
    static std::shared_ptr<PageStore> open(const QString& baseFolder) { return open(baseFolder, Options()); }

    ~PageStore();
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    // Takes a bitmap; its file is written on the writer thread.
    std::shared_ptr<const StoredBitmap> add(QImage image);
    // Keeps an encoded form: written to its file at once, on the calling thread (forms are made
    // on worker threads). Small forms, and forms whose write fails, stay in memory.
    std::shared_ptr<const StoredBytes> addBytes(std::shared_ptr<const std::string> bytes);

    // Waits until every bitmap added so far is written (or failed). Throws PageStoreError when a
    // write has failed since the store was opened or since the last clearFailure().
    void flush();
    std::optional<std::string> failure() const;
    void clearFailure();
    // Called on the writer thread with the message of each failed write.
    void setFailureHandler(std::function<void(const std::string&)> handler);

    // Stops the writer and removes the run folder. Bitmaps not written stay readable; written
    // ones read as null images from then on. Called by the destructor.
    void close();

    // ---- For the page journal ----
    // Has bitmap's file written now (and waits for a write under way), small bitmaps included,
    // which otherwise stay in memory: the file's path, empty when it cannot be written (the
    // failure is recorded as any write's) or the bitmap is not this store's.
    QString persist(const std::shared_ptr<const StoredBitmap>& bitmap);
    // A bitmap of this store made of another run's file: linked (or copied) into this run's
    // folder. Null when the file is missing or does not fit page's geometry.
    std::shared_ptr<const StoredBitmap> adopt(const QString& file, const JournalPage& page);
    // Records a failure as a failed write does (failure(), flush(), the failure handler).
    void reportFailure(const std::string& message);

    // ---- Runs that ended without cleaning up ----
    static constexpr int kKeepDeadRunDays = 7;
    struct DeadRun {
        QString folder;
        int pages = 0;           // in its journal
        qint64 lastChange = 0;   // the journal's time of last change, ms since the epoch
    };
    // The dead runs beside this one that hold journalled pages, newest first.
    std::vector<DeadRun> deadRuns() const;
    // Removes a dead run's folder (recovered or discarded); false when it is not a dead run of
    // this base folder.
    bool discardRun(const QString& folder) const;

    QString runFolder() const { return m_runFolder; }
    // A new empty file in the run folder, readable by the user alone (for temporary documents);
    // its path, empty when closed or when it cannot be made.
    QString temporaryFilePath(const QString& suffix);

    qint64 cachedBytes() const;    // read-back bitmaps held in memory
    qint64 pendingBytes() const;   // bitmaps waiting for their file
    qint64 cacheLimit() const { return m_options.cacheBytes; }

private:
    friend class StoredBitmap;
    friend class StoredBytes;
    struct Private {};

public:
    PageStore(Private, QString runFolder, int lockFd, Options options);

private:
    QImage load(const StoredBitmap& bitmap);
    void discard(std::uint64_t id, bool written);
    std::shared_ptr<const std::string> loadBytes(std::uint64_t id, std::size_t size);
    void discardBytes(std::uint64_t id);
    QString filePath(std::uint64_t id) const;
    QString bytesPath(std::uint64_t id) const;
    void writerLoop();
    void writeOne(const std::shared_ptr<StoredBitmap>& bitmap);
    // Writes the claimed pixels of bitmap into its file; false (failure recorded) when not.
    bool writeClaimed(StoredBitmap& bitmap, const QImage& image);
    void remember(std::uint64_t id, const QImage& image);   // m_mutex held
    void recordFailure(const std::string& message);
    // Empty when the folder's file system has room for bytes more besides the reserve.
    std::string lowOnSpace(qint64 bytes, qint64 pending) const;
    static void removeDeadRuns(const QString& baseFolder);

    const QString m_runFolder;
    int m_lockFd;
    const Options m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    struct Queued {
        std::weak_ptr<StoredBitmap> bitmap;   // a page let go before its turn is not written
        qint64 bytes;
    };
    std::deque<Queued> m_queue;
    qint64 m_pendingBytes = 0;
    int m_writing = 0;
    bool m_stopping = false;
    bool m_closed = false;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_nextTemporary = 1;
    std::optional<std::string> m_failure;
    std::function<void(const std::string&)> m_failureHandler;

    // The cache of read-back bitmaps: most recent first.
    std::list<std::pair<std::uint64_t, QImage>> m_recent;
    std::unordered_map<std::uint64_t, std::list<std::pair<std::uint64_t, QImage>>::iterator> m_recentIndex;
    qint64 m_cachedBytes = 0;

    std::thread m_writer;
    // Set by the writer while it may hold the store's last reference: a store destroyed on its
    // own writer thread lets the thread go instead of joining it, and tells it through this.
    bool* m_writerSawDestruction = nullptr;
};

} // namespace tavimo
