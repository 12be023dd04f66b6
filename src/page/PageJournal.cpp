#include "page/PageJournal.h"

#include "page/BackgroundPriority.h"
#include "page/PageJournalFormat.h"
#include "page/PageLog.h"
#include "page/PageStore.h"
#include "page/StoredBitmap.h"
#include "page/ThreadName.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tavimo {

namespace {

std::string errorText(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

} // namespace

PageJournal::PageJournal(std::shared_ptr<PageStore> store) : m_store(std::move(store))
{
    m_folder = m_store ? m_store->runFolder() : QString();
    if (m_folder.isEmpty()) {
        m_failure = "no page folder to journal in";
        return;
    }
    const QByteArray path = QFile::encodeName(m_folder + QLatin1Char('/') + QLatin1String(kFileName));
    m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    m_folderFd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string header = line(journal::kHeader);
    if (m_fd < 0 || m_folderFd < 0 || ::write(m_fd, header.data(), header.size()) != ssize_t(header.size())) {
        m_failure = errorText("cannot start the page journal in " + m_folder.toStdString(), errno);
        qCWarning(lcPage) << m_failure->c_str();
        return;
    }
    m_size = qint64(header.size());
    m_thread = std::thread([this] { run(); });
}

PageJournal::~PageJournal()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

void PageJournal::inserted(int index, PagePtr page) { tell({Op::Insert, index, 0, std::move(page), {}}); }
void PageJournal::replaced(int index, PagePtr page) { tell({Op::Replace, index, 0, std::move(page), {}}); }
void PageJournal::removed(int index) { tell({Op::Remove, index, 0, nullptr, {}}); }
void PageJournal::moved(int from, int to) { tell({Op::Move, from, to, nullptr, {}}); }
void PageJournal::cleared() { tell({Op::Clear, 0, 0, nullptr, {}}); }

bool PageJournal::restart(std::vector<PagePtr> list)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure || !m_thread.joinable() || m_stopping)
            return false;
        m_failure.reset();
        m_queue.push_back({Op::Restart, 0, 0, nullptr, std::move(list)});
        ++m_told;
    }
    m_wake.notify_one();
    return true;
}

void PageJournal::tell(Change change)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return;
        m_queue.push_back(std::move(change));
        ++m_told;
    }
    m_wake.notify_one();
}

bool PageJournal::sync()
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_told;
    m_done.wait(lock, [&] { return m_failure || m_written >= target; });
    return !m_failure;
}

void PageJournal::whenWritten(std::function<void()> done)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure && m_written < m_told) {
            m_whenWritten.emplace_back(m_told, std::move(done));
            return;
        }
    }
    done();
}

void PageJournal::runWritten()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_mutex);
        auto waiting = m_whenWritten.begin();
        for (auto& [told, done] : m_whenWritten) {
            if (m_failure || told <= m_written)
                due.push_back(std::move(done));
            else
                *waiting++ = {told, std::move(done)};
        }
        m_whenWritten.erase(waiting, m_whenWritten.end());
    }
    for (auto& done : due)
        done();
}

std::optional<std::string> PageJournal::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void PageJournal::fail(const std::string& message)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = message;
        m_queue.clear();
        // What was told and not journalled is dropped: a restart journals the whole list.
        m_written = m_told;
    }
    qCWarning(lcPage) << "the page journal stops:" << message.c_str();
    m_store->reportFailure(message);
    m_done.notify_all();
    runWritten();
}

void PageJournal::run()
{
    nameThisThread("tavimo-journal");
    // It may write a page file the store's writer has not come to yet: yields to the window
    // like the other page work, a little (a page is not safe until it is journalled).
    lowerThisThreadPriority(Niceness::Little);
    for (;;) {
        std::vector<Change> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;   // stopping, and everything told is written
            batch.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
            m_queue.clear();
        }
        write(batch);   // on failure nothing more is journalled (fail() told everyone)
    }
}

std::string PageJournal::entry(const Change& change, bool& newFile)
{
    switch (change.op) {
    case Op::Insert:
    case Op::Replace: {
        const auto& bitmap = change.page->storedBitmap();
        const QString path = m_store->persist(bitmap);
        if (path.isEmpty()) {
            fail("a page file could not be written to journal it");
            return {};
        }
        if (m_synced.insert(bitmap->id()).second) {
            // The file's bytes reach the disk before any entry names it.
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fdatasync(fd) != 0) {
                const int error = errno;
                if (fd >= 0)
                    ::close(fd);
                m_synced.erase(bitmap->id());
                fail(errorText("cannot flush " + path.toStdString(), error));
                return {};
            }
            ::close(fd);
            newFile = true;
        }
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        return line((change.op == Op::Insert ? "insert " : "replace ") + std::to_string(change.index) + ' '
                    + journal::pageFields(*change.page, name));
    }
    case Op::Remove:
        return line("remove " + std::to_string(change.index));
    case Op::Move:
        return line("move " + std::to_string(change.index) + ' ' + std::to_string(change.to));
    case Op::Clear:
    case Op::Restart:
        break;   // not an entry: rewrite()
    }
    return {};
}

bool PageJournal::write(std::vector<Change>& batch)
{
    // A fast scanner queues many pages at once: their entries go in chunks of about this much
    // work, so that each page is journalled soon after it came, not after the whole batch.
    constexpr auto kChunkTime = std::chrono::milliseconds(25);
    std::string text;
    bool newFiles = false;
    std::size_t from = 0;
    auto chunkStart = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].op == Op::Restart || batch[i].op == Op::Clear) {
            // A restart is told right after a failure: nothing is before it in this batch. A
            // clear starts the journal over empty (what came before it no longer matters, but
            // is written first so that the order on the disk stays the order told).
            if (i > from && !commit(batch, from, i, text, newFiles))
                return false;
            markWritten(i - from);
            if (!rewrite(std::move(batch[i].list)))
                return false;
            markWritten(1);
            text.clear();
            newFiles = false;
            from = i + 1;
            chunkStart = std::chrono::steady_clock::now();
            continue;
        }
        const std::string next = entry(batch[i], newFiles);
        if (next.empty())
            return false;
        text += next;
        if (i + 1 < batch.size() && std::chrono::steady_clock::now() - chunkStart < kChunkTime)
            continue;
        if (!commit(batch, from, i + 1, text, newFiles))
            return false;
        // A list changed many times over (a long session's scans and edits) is written anew,
        // so that the journal stays about as long as the list.
        if (m_entries > kCompactAfter && m_entries > 4 * m_journalled.size() && !rewrite(m_journalled))
            return false;
        markWritten(i + 1 - from);
        text.clear();
        newFiles = false;
        from = i + 1;
        chunkStart = std::chrono::steady_clock::now();
    }
    return true;
}

bool PageJournal::rewrite(std::vector<PagePtr> list)
{
    std::string text = line(journal::kHeader);
    bool newFile = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string next = entry({Op::Insert, int(i), 0, list[i], {}}, newFile);
        if (next.empty())
            return false;
        text += next;
    }
    const QString path = m_folder + QLatin1Char('/') + QLatin1String(kFileName);
    const QByteArray fresh = QFile::encodeName(path + QStringLiteral(".new"));
    const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? std::size_t(n) : 0;
    }
    // The new journal is complete on the disk before it takes the old one's place.
    written = written && ::fdatasync(fd) == 0 && ::rename(fresh.constData(), QFile::encodeName(path).constData()) == 0
              && ::fsync(m_folderFd) == 0;
    if (!written) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(fresh.constData());
        fail(errorText("cannot write a new page journal", error));
        return false;
    }
    ::close(m_fd);
    m_fd = fd;
    m_size = qint64(text.size());
    m_entries = list.size();
    // The old list's pages (and files) go now; the new journal names the list's.
    m_journalled = std::move(list);
    return true;
}

void PageJournal::markWritten(std::uint64_t changes)
{
    {
        std::lock_guard lock(m_mutex);
        m_written += changes;
    }
    m_done.notify_all();
    runWritten();
}

bool PageJournal::commit(std::vector<Change>& batch, std::size_t from, std::size_t to, const std::string& text,
                         bool newFiles)
{
    // The new files' names in the folder reach the disk too.
    if (newFiles && ::fsync(m_folderFd) != 0) {
        fail(errorText("cannot flush " + m_folder.toStdString(), errno));
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Leave no part of an entry behind (reading would stop there anyway).
            if (::ftruncate(m_fd, m_size) != 0)
                qCWarning(lcPage) << "cannot cut the journal back:" << std::strerror(errno);
            fail(errorText("cannot write the page journal", error));
            return false;
        }
        done += std::size_t(n);
    }
    if (::fdatasync(m_fd) != 0) {
        fail(errorText("cannot flush the page journal", errno));
        return false;
    }
    m_size += qint64(text.size());
    m_entries += to - from;
    // The list as journalled: it holds the pages (and so their files) that the entries name.
    for (std::size_t i = from; i < to; ++i) {
        Change& change = batch[i];
        const int n = int(m_journalled.size());
        const bool fits = change.op == Op::Clear || (change.op == Op::Insert && change.index >= 0 && change.index <= n)
                          || (change.index >= 0 && change.index < n && (change.op != Op::Move || (change.to >= 0 && change.to < n)));
        if (!fits) {
            // Told a change that does not fit the list (a list journalled after it had pages).
            fail("a change of the page list does not fit the journalled list");
            return false;
        }
        switch (change.op) {
        case Op::Insert:
            m_journalled.insert(m_journalled.begin() + change.index, change.page);
            break;
        case Op::Replace:
            m_journalled[std::size_t(change.index)] = change.page;
            break;
        case Op::Remove:
            m_journalled.erase(m_journalled.begin() + change.index);
            break;
        case Op::Move: {
            PagePtr page = std::move(m_journalled[std::size_t(change.index)]);
            m_journalled.erase(m_journalled.begin() + change.index);
            m_journalled.insert(m_journalled.begin() + change.to, std::move(page));
            break;
        }
        case Op::Clear:
            m_journalled.clear();
            break;
        case Op::Restart:
            break;   // rewrite()
        }
        // Pages the list dropped go now, their files with them, once no entry names them.
        change.page.reset();
    }
    return true;
}

} // namespace tavimo
