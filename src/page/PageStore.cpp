#include "page/PageStore.h"

#include "page/BackgroundPriority.h"
#include "page/BitmapPool.h"
#include "page/PageCodec.h"
#include "page/PageJournal.h"
#include "page/PageLog.h"
#include "page/StoredBitmap.h"
#include "page/StoredBytes.h"
#include "page/ThreadName.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavimo {

Q_LOGGING_CATEGORY(lcPage, "tavimo.page", QtInfoMsg)

namespace {

constexpr char kLockName[] = "lock";

std::string systemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// A part of a file: bytes in memory.
struct Part {
    const uchar* data;
    qint64 size;
};

// Writes the parts one after the other to path; returns an error message, empty on success.
std::string writeFile(const QString& path, std::initializer_list<Part> parts)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError("cannot create " + path.toStdString(), errno);
    for (const Part& part : parts) {
        qint64 done = 0;
        while (done < part.size) {
            const ssize_t n = ::write(fd, part.data + done, std::size_t(part.size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : ENOSPC;
                ::close(fd);
                ::unlink(name.constData());
                return systemError("cannot write " + path.toStdString(), error);
            }
            done += n;
        }
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        return systemError("cannot write " + path.toStdString(), error);
    }
    return {};
}

// Reads the parts one after the other from path; false unless every byte of them was there.
bool readFile(const QString& path, std::initializer_list<Part> parts)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool whole = true;
    for (const Part& part : parts) {
        auto* data = const_cast<uchar*>(part.data);
        qint64 done = 0;
        while (done < part.size) {
            const ssize_t n = ::read(fd, data + done, std::size_t(part.size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        whole = whole && done == part.size;
        if (!whole)
            break;
    }
    ::close(fd);
    return whole;
}

// The process-wide store, closed (folder removed) when the process ends normally.
struct SharedStore {
    std::mutex mutex;
    std::shared_ptr<PageStore> store;
    ~SharedStore()
    {
        if (store)
            store->close();
    }
};

SharedStore& sharedStore()
{
    static SharedStore instance;
    return instance;
}

// Whether path is a folder itself (lstat: a link to a folder is not one).
bool isRealFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The base folder, made if missing, for this user's eyes only (it names the runs, and in them
// the pages of the user's documents).
bool makePrivateBase(const QString& baseFolder)
{
    if (!QDir().mkpath(baseFolder))
        return false;
    const QByteArray name = QFile::encodeName(baseFolder);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(name.constData(), 0700) != 0)
        qCWarning(lcPage) << "could not make" << baseFolder << "private:" << std::strerror(errno);
    return true;
}

// The time of a dead run's last journalled change (ms since the epoch), 0 without a journal.
qint64 journalTime(const QString& folder)
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(PageJournal::kFileName));
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Whether an ended run's folder stays for recovery: its journal holds pages and is recent.
bool keptForRecovery(const QString& folder)
{
    const qint64 changed = journalTime(folder);
    if (changed == 0)
        return false;
    const qint64 keepMs = qint64(PageStore::kKeepDeadRunDays) * 24 * 3600 * 1000;
    if (QDateTime::currentMSecsSinceEpoch() - changed > keepMs)
        return false;
    return !PageJournal::read(folder).empty();
}

// Whether folder is a run folder whose owner has ended (its lock is free).
bool isDeadRun(const QString& folder)
{
    if (!isRealFolder(folder))
        return false;
    const QByteArray lockPath = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockName));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool dead = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return dead;
}

} // namespace

QString PageStore::defaultBaseFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/tavimo");
}

std::shared_ptr<PageStore> PageStore::shared()
{
    SharedStore& s = sharedStore();
    std::lock_guard lock(s.mutex);
    if (!s.store) {
#if defined(__GLIBC__)
        // Page bitmaps are tens of megabytes and come and go all the time. glibc would raise its
        // mmap threshold to their size after the first one is freed, and from then on keep them
        // in heap arenas that never shrink: fix the threshold so they are mapped and unmapped.
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
        s.store = open(defaultBaseFolder());
    }
    return s.store;
}

void PageStore::removeDeadRuns(const QString& baseFolder)
{
    const QDir base(baseFolder);
    const QStringList runs = base.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& run : runs) {
        const QString folder = base.filePath(run);
        if (!isRealFolder(folder)) {
            // No run of ours makes a link here: remove the link itself, never what it points to.
            qCDebug(lcPage) << "removing a link in the page folder:" << folder;
            ::unlink(QFile::encodeName(folder).constData());
            continue;
        }
        const QByteArray lockPath = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockName));
        bool dead = false;
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            // The owner holds the lock as long as it runs; a free lock is a dead run.
            dead = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        } else {
            // No lock file (the run died while making its folder): go by the pid in the name.
            const QStringList parts = run.split(QLatin1Char('-'));
            bool ok = false;
            const qint64 pid = parts.size() >= 2 ? parts.at(1).toLongLong(&ok) : 0;
            dead = ok && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        }
        if (dead && keptForRecovery(folder)) {
            qCInfo(lcPage) << "keeping the pages of an ended run for recovery:" << folder;
        } else if (dead) {
            qCDebug(lcPage) << "removing the files of an ended run:" << folder;
            if (!QDir(folder).removeRecursively())
                qCWarning(lcPage) << "could not remove" << folder;
        }
        if (fd >= 0)
            ::close(fd);
    }
}

std::shared_ptr<PageStore> PageStore::open(const QString& baseFolder, Options options)
{
    QString runFolder;
    int lockFd = -1;
    std::string problem;
    if (!makePrivateBase(baseFolder)) {
        problem = "cannot make the page folder " + baseFolder.toStdString();
    } else {
        removeDeadRuns(baseFolder);
        const QString name = QStringLiteral("run-%1-%2")
                                 .arg(::getpid())
                                 .arg(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 10, 36, QLatin1Char('0'));
        runFolder = QDir(baseFolder).filePath(name);
        // A new folder of our own, private: anything already there under this name (a link
        // above all) is refused.
        if (::mkdir(QFile::encodeName(runFolder).constData(), 0700) != 0 || !isRealFolder(runFolder)) {
            problem = systemError("cannot make the page folder " + runFolder.toStdString(), errno);
            runFolder.clear();
        } else {
            const QByteArray lockPath = QFile::encodeName(runFolder + QLatin1Char('/') + QLatin1String(kLockName));
            lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
                problem = systemError("cannot lock " + runFolder.toStdString(), errno);
                if (lockFd >= 0)
                    ::close(lockFd);
                lockFd = -1;
                QDir(runFolder).removeRecursively();
                runFolder.clear();
            }
        }
    }
    auto store = std::make_shared<PageStore>(Private{}, runFolder, lockFd, options);
    if (!problem.empty()) {
        qCWarning(lcPage) << "pages stay in memory:" << problem.c_str();
        store->m_failure = problem;
    }
    return store;
}

PageStore::PageStore(Private, QString runFolder, int lockFd, Options options)
    : m_runFolder(std::move(runFolder)), m_lockFd(lockFd), m_options(options)
{
    if (!m_runFolder.isEmpty())
        m_writer = std::thread([this] { writerLoop(); });
    else
        m_closed = true;
}

PageStore::~PageStore()
{
    close();
}

void PageStore::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_idle.notify_all();
    if (m_writer.joinable()) {
        if (m_writer.get_id() == std::this_thread::get_id()) {
            // The writer let go of the last page, and with it of the store: it ends by itself.
            m_writer.detach();
            if (m_writerSawDestruction)
                *m_writerSawDestruction = true;
        } else {
            m_writer.join();
        }
    }
    std::list<std::pair<std::uint64_t, QImage>> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed && m_runFolder.isEmpty())
            return;
        m_closed = true;
        m_queue.clear();
        m_pendingBytes = 0;
        dropped.swap(m_recent);
        m_recentIndex.clear();
        m_cachedBytes = 0;
    }
    if (!m_runFolder.isEmpty() && isRealFolder(m_runFolder) && !QDir(m_runFolder).removeRecursively())
        qCWarning(lcPage) << "could not remove" << m_runFolder;
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

std::shared_ptr<const StoredBitmap> PageStore::add(QImage image)
{
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
    }
    auto bitmap = std::make_shared<StoredBitmap>(shared_from_this(), id, std::move(image));
    if (bitmap->byteCount() < m_options.minFileBytes)
        return bitmap;
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_closed || m_stopping || m_pendingBytes <= m_options.pendingLimit; });
        if (m_closed || m_stopping)
            return bitmap;
        if (const std::string low = lowOnSpace(bitmap->byteCount(), m_pendingBytes); !low.empty()) {
            lock.unlock();
            recordFailure(low);
            return bitmap;
        }
        m_queue.push_back({bitmap, bitmap->byteCount()});
        m_pendingBytes += bitmap->byteCount();
    }
    m_wake.notify_one();
    return bitmap;
}

std::shared_ptr<const StoredBytes> PageStore::addBytes(std::shared_ptr<const std::string> bytes)
{
    if (!bytes || qint64(bytes->size()) < m_options.minFileBytes)
        return std::make_shared<StoredBytes>(std::move(bytes));
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_stopping)
            return std::make_shared<StoredBytes>(std::move(bytes));
        id = m_nextId++;
    }
    const std::string error =
        writeFile(bytesPath(id), {{reinterpret_cast<const uchar*>(bytes->data()), qint64(bytes->size())}});
    if (!error.empty()) {
        recordFailure(error);
        return std::make_shared<StoredBytes>(std::move(bytes));
    }
    return std::make_shared<StoredBytes>(shared_from_this(), id, bytes->size());
}

std::shared_ptr<const std::string> PageStore::loadBytes(std::uint64_t id, std::size_t size)
{
    auto bytes = std::make_shared<std::string>(size, '\0');
    if (!readFile(bytesPath(id), {{reinterpret_cast<uchar*>(bytes->data()), qint64(size)}}))
        throw std::runtime_error("cannot read back " + bytesPath(id).toStdString());
    return bytes;
}

void PageStore::discardBytes(std::uint64_t id)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
    }
    if (::unlink(QFile::encodeName(bytesPath(id)).constData()) != 0 && errno != ENOENT)
        qCWarning(lcPage) << "cannot remove" << bytesPath(id) << std::strerror(errno);
}

QString PageStore::bytesPath(std::uint64_t id) const
{
    return m_runFolder + QStringLiteral("/form-") + QString::number(id) + QStringLiteral(".bin");
}

void PageStore::writerLoop()
{
    nameThisThread("tavimo-store");
    lowerThisThreadPriority();
    for (;;) {
        std::shared_ptr<StoredBitmap> bitmap;
        qint64 bytes = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            bitmap = m_queue.front().bitmap.lock();
            bytes = m_queue.front().bytes;
            m_queue.pop_front();
            ++m_writing;
        }
        // While the writer holds a bitmap it may hold the last reference to the store too.
        std::shared_ptr<PageStore> self = bitmap ? shared_from_this() : nullptr;
        if (bitmap)
            writeOne(bitmap);
        // The last holder may be this thread: the bitmap's file goes now, outside the lock.
        bitmap.reset();
        {
            std::lock_guard lock(m_mutex);
            --m_writing;
            m_pendingBytes -= bytes;
        }
        m_idle.notify_all();
        bool destroyed = false;
        m_writerSawDestruction = &destroyed;
        self.reset();
        if (destroyed)
            return;   // this store is gone: touch nothing of it
        m_writerSawDestruction = nullptr;
    }
}

void PageStore::writeOne(const std::shared_ptr<StoredBitmap>& bitmap)
{
    // Null when the journal has written it already, or is writing it.
    const QImage image = bitmap->claimForWriting();
    if (image.isNull())
        return;
    writeClaimed(*bitmap, image);
}

bool PageStore::writeClaimed(StoredBitmap& bitmap, const QImage& image)
{
    // The encoded rows, or (when they would not be smaller) the rows as they are.
    const pagecodec::Encoded packed = m_options.compress ? pagecodec::encode(image) : pagecodec::Encoded();
    const std::string head = packed.empty() ? pagecodec::rowsHeader(image) : std::string();
    const std::string error =
        packed.empty()
            ? writeFile(filePath(bitmap.id()), {{reinterpret_cast<const uchar*>(head.data()), qint64(head.size())},
                                                {image.constBits(), image.sizeInBytes()}})
            : writeFile(filePath(bitmap.id()), {{reinterpret_cast<const uchar*>(packed.data()), qint64(packed.size)}});
    if (!error.empty()) {
        bitmap.writeFailed();
        recordFailure(error);
        return false;
    }
    {
        // Just scanned: the pipeline reads it next, so it starts as the most recent.
        std::lock_guard lock(m_mutex);
        remember(bitmap.id(), image);
    }
    bitmap.markWritten(qint64(packed.size));
    m_idle.notify_all();   // a journal may wait for this file
    return true;
}

QString PageStore::persist(const std::shared_ptr<const StoredBitmap>& bitmap)
{
    if (!bitmap || bitmap->store() != this)
        return {};
    // The store made every bitmap it holds as a non-const object.
    auto& mine = const_cast<StoredBitmap&>(*bitmap);
    for (;;) {
        if (bitmap->isWritten())
            return filePath(bitmap->id());
        const QImage image = mine.claimForWriting();
        if (!image.isNull()) {
            std::string low;
            {
                std::lock_guard lock(m_mutex);
                if (m_closed || m_stopping) {
                    mine.writeFailed();
                    return {};
                }
                low = lowOnSpace(bitmap->byteCount(), m_pendingBytes);
            }
            if (!low.empty()) {
                mine.writeFailed();
                recordFailure(low);
                return {};
            }
            if (!writeClaimed(mine, image))
                return {};
            continue;
        }
        // The writer has it in hand: wait for its file (or its failure).
        std::unique_lock lock(m_mutex);
        if (!bitmap->isBeingWritten() && !bitmap->isWritten())
            return {};   // failed, and nothing is left to write it from
        m_idle.wait_for(lock, std::chrono::milliseconds(20));
    }
}

std::shared_ptr<const StoredBitmap> PageStore::adopt(const QString& file, const JournalPage& page)
{
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_stopping)
            return nullptr;
        id = m_nextId++;
    }
    // The file must be what the journal says: its header describes the page's geometry, and its
    // size is that of the encoded rows, or the header and the rows as they are.
    const QByteArray source = QFile::encodeName(file);
    struct stat st {};
    uchar head[pagecodec::kHeaderBytes];
    if (::lstat(source.constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || !readFile(file, {{head, qint64(sizeof head)}})) {
        qCWarning(lcPage) << "a journalled page file is missing:" << file;
        return nullptr;
    }
    const pagecodec::Header h = pagecodec::readHeader(head, sizeof head);
    const qint64 rowsSize = qint64(pagecodec::kHeaderBytes) + qint64(page.bytesPerLine) * page.height;
    const bool fits = h.valid && h.width == std::uint32_t(page.width) && h.height == std::uint32_t(page.height)
                      && h.bytesPerLine == std::uint32_t(page.bytesPerLine)
                      && (h.method == pagecodec::Method::Rows ? page.encodedBytes == 0 && st.st_size == rowsSize
                                                              : page.encodedBytes == st.st_size);
    if (!fits) {
        qCWarning(lcPage) << "a journalled page file does not fit its entry:" << file;
        return nullptr;
    }
    const QString target = filePath(id);
    const QByteArray targetName = QFile::encodeName(target);
    if (::link(source.constData(), targetName.constData()) != 0) {
        if (!QFile::copy(file, target)) {
            qCWarning(lcPage) << "cannot take over" << file;
            return nullptr;
        }
        ::chmod(targetName.constData(), 0600);
    }
    return std::make_shared<StoredBitmap>(shared_from_this(), id, page.width, page.height, page.format, page.colorTable,
                                          page.bytesPerLine, page.encodedBytes);
}

void PageStore::reportFailure(const std::string& message)
{
    recordFailure(message);
}

std::vector<PageStore::DeadRun> PageStore::deadRuns() const
{
    std::vector<DeadRun> runs;
    if (m_runFolder.isEmpty())
        return runs;
    const QDir base(QFileInfo(m_runFolder).path());
    for (const QString& name : base.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = base.filePath(name);
        if (folder == m_runFolder || !isDeadRun(folder))
            continue;
        const qint64 changed = journalTime(folder);
        const int pages = changed ? int(PageJournal::read(folder).size()) : 0;
        if (pages > 0)
            runs.push_back({folder, pages, changed});
    }
    std::sort(runs.begin(), runs.end(), [](const DeadRun& a, const DeadRun& b) { return a.lastChange > b.lastChange; });
    return runs;
}

bool PageStore::discardRun(const QString& folder) const
{
    if (m_runFolder.isEmpty() || folder == m_runFolder || QFileInfo(folder).path() != QFileInfo(m_runFolder).path()
        || !QFileInfo(folder).fileName().startsWith(QLatin1String("run-")) || !isDeadRun(folder))
        return false;
    return QDir(folder).removeRecursively();
}

void PageStore::recordFailure(const std::string& message)
{
    qCWarning(lcPage) << "a page stays in memory:" << message.c_str();
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = message;
        handler = m_failureHandler;
    }
    if (handler)
        handler(message);
}

std::string PageStore::lowOnSpace(qint64 bytes, qint64 pending) const
{
    if (m_options.reservePages <= 0)
        return {};
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(m_runFolder).constData(), &disk) != 0)
        return {};   // the write itself will tell what is wrong
    const double free = double(disk.f_bavail) * double(disk.f_frsize);
    // A file is never larger than its bitmap (and a header): count each page at its full size.
    const double needed = double(pending) + double(m_options.reservePages + 1) * double(bytes);
    if (free >= needed)
        return {};
    return "not writing a page: " + std::to_string(qint64(free / 1048576)) + " MiB free in "
           + m_runFolder.toStdString() + ", less than room for " + std::to_string(m_options.reservePages)
           + " more pages";
}

void PageStore::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_closed || m_stopping || (m_queue.empty() && m_writing == 0); });
    if (m_failure)
        throw PageStoreError(*m_failure);
}

std::optional<std::string> PageStore::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void PageStore::clearFailure()
{
    std::lock_guard lock(m_mutex);
    m_failure.reset();
}

void PageStore::setFailureHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_failureHandler = std::move(handler);
}

QString PageStore::filePath(std::uint64_t id) const
{
    return m_runFolder + QStringLiteral("/page-") + QString::number(id) + QStringLiteral(".raw");
}

QString PageStore::temporaryFilePath(const QString& suffix)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return {};
    // Made here, empty and for the user alone: whoever writes it later (a download, a document
    // being sent) keeps that mode.
    const QString path = m_runFolder + QStringLiteral("/doc-") + QString::number(m_nextTemporary++) + suffix;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    ::close(fd);
    return path;
}

qint64 PageStore::cachedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_cachedBytes;
}

qint64 PageStore::pendingBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_pendingBytes;
}

void PageStore::remember(std::uint64_t id, const QImage& image)
{
    if (auto it = m_recentIndex.find(id); it != m_recentIndex.end()) {
        m_recent.splice(m_recent.begin(), m_recent, it->second);
        return;
    }
    m_recent.emplace_front(id, image);
    m_recentIndex.emplace(id, m_recent.begin());
    m_cachedBytes += image.sizeInBytes();
    // Keep at least the newest bitmap, however big.
    while (m_cachedBytes > m_options.cacheBytes && m_recent.size() > 1) {
        m_cachedBytes -= m_recent.back().second.sizeInBytes();
        m_recentIndex.erase(m_recent.back().first);
        m_recent.pop_back();
    }
}

QImage PageStore::load(const StoredBitmap& bitmap)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_recentIndex.find(bitmap.id()); it != m_recentIndex.end()) {
            m_recent.splice(m_recent.begin(), m_recent, it->second);
            return it->second->second;
        }
        if (m_closed)
            return {};
    }
    QImage image = newBitmap(bitmap.width(), bitmap.height(), bitmap.format());
    if (image.isNull() || image.bytesPerLine() != bitmap.bytesPerLine()) {
        qCWarning(lcPage) << "cannot make room to read a page back";
        return {};
    }
    image.setColorTable(bitmap.colorTable());
    bool read = false;
    if (const qint64 packedSize = bitmap.encodedBytes()) {
        std::string packed(std::size_t(packedSize), '\0');
        read = readFile(filePath(bitmap.id()), {{reinterpret_cast<uchar*>(packed.data()), packedSize}})
               && pagecodec::decode(packed.data(), packed.size(), image);
    } else {
        // Rows as they are: straight into the bitmap, after a header that must describe it.
        uchar head[pagecodec::kHeaderBytes];
        read = readFile(filePath(bitmap.id()), {{head, qint64(sizeof head)}, {image.bits(), image.sizeInBytes()}});
        const pagecodec::Header h = pagecodec::readHeader(head, sizeof head);
        read = read && h.valid && h.method == pagecodec::Method::Rows && h.width == std::uint32_t(image.width())
               && h.height == std::uint32_t(image.height()) && h.bytesPerLine == std::uint32_t(image.bytesPerLine());
    }
    if (!read) {
        qCWarning(lcPage) << "cannot read a page back from" << filePath(bitmap.id());
        return {};
    }
    std::lock_guard lock(m_mutex);
    if (auto it = m_recentIndex.find(bitmap.id()); it != m_recentIndex.end())
        return it->second->second;   // another thread read it meanwhile: share its copy
    remember(bitmap.id(), image);
    return image;
}

void PageStore::discard(std::uint64_t id, bool written)
{
    QImage dropped;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_recentIndex.find(id); it != m_recentIndex.end()) {
            m_cachedBytes -= it->second->second.sizeInBytes();
            dropped = std::move(it->second->second);
            m_recent.erase(it->second);
            m_recentIndex.erase(it);
        }
        if (m_closed)
            return;
    }
    if (written && ::unlink(QFile::encodeName(filePath(id)).constData()) != 0 && errno != ENOENT)
        qCWarning(lcPage) << "cannot remove" << filePath(id) << std::strerror(errno);
}

} // namespace tavimo
