#include "page/PageJournal.h"

#include "page/BackgroundPriority.h"
#include "page/PageLog.h"
#include "page/PageStore.h"
#include "page/StoredBitmap.h"
#include "page/ThreadName.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tavimo {

namespace {

constexpr char kHeader[] = "tavimo-page-journal 1";

std::uint32_t crc32(std::string_view data)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data)
        c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string errorText(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// "<file> <width> <height> <format> <bytes per line> <encoded bytes> <dpi x> <dpi y> <pdf> <tiff> <colours>"
std::string pageFields(const Page& page, const QString& file)
{
    const StoredBitmap& b = *page.storedBitmap();
    std::string text = QFile::encodeName(file).toStdString();
    for (long long v : {(long long)b.width(), (long long)b.height(), (long long)b.format(), (long long)b.bytesPerLine(),
                        (long long)b.encodedBytes(), (long long)page.dpiX(), (long long)page.dpiY(),
                        (long long)page.output().pdf, (long long)page.output().tiff})
        text += ' ' + std::to_string(v);
    text += ' ';
    if (b.colorTable().isEmpty()) {
        text += '-';
    } else {
        char hex[16];
        for (qsizetype i = 0; i < b.colorTable().size(); ++i) {
            std::snprintf(hex, sizeof hex, i ? ",%08x" : "%08x", unsigned(b.colorTable().at(i)));
            text += hex;
        }
    }
    return text;
}

// Splits a line's change into its words.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        result.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return result;
}

bool number(std::string_view word, long long& value, int base = 10)
{
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return ec == std::errc() && end == word.data() + word.size() && !word.empty();
}

// The page of the words after an index; false when they are not a page.
bool parsePage(const std::vector<std::string_view>& w, std::size_t first, JournalPage& page)
{
    if (w.size() != first + 11)
        return false;
    const std::string_view file = w[first];
    // A bare file name of the run folder, nothing that leads out of it.
    if (file.empty() || file.find('/') != std::string_view::npos || file == "." || file == "..")
        return false;
    long long v[9];
    for (int i = 0; i < 9; ++i)
        if (!number(w[first + 1 + std::size_t(i)], v[i]))
            return false;
    const auto format = QImage::Format(v[2]);
    if (v[0] <= 0 || v[1] <= 0 || v[0] > 1000000 || v[1] > 1000000 || v[3] <= 0 || v[4] < 0 || v[5] <= 0 || v[6] <= 0
        || (format != QImage::Format_Mono && format != QImage::Format_Grayscale8 && format != QImage::Format_RGB888)
        || v[7] < 0 || v[7] > 1 || v[8] < 0 || v[8] > 1)
        return false;
    page.file = QFile::decodeName(QByteArray(file.data(), qsizetype(file.size())));
    page.width = int(v[0]);
    page.height = int(v[1]);
    page.format = format;
    page.bytesPerLine = qsizetype(v[3]);
    page.encodedBytes = v[4];
    page.dpiX = int(v[5]);
    page.dpiY = int(v[6]);
    page.output = {PdfCompression(v[7]), TiffCompression(v[8])};
    page.colorTable.clear();
    const std::string_view colours = w[first + 10];
    if (colours != "-") {
        std::size_t at = 0;
        while (at <= colours.size()) {
            const std::size_t end = std::min(colours.find(',', at), colours.size());
            long long c = 0;
            if (!number(colours.substr(at, end - at), c, 16) || c < 0 || c > 0xFFFFFFFFll || page.colorTable.size() >= 256)
                return false;
            page.colorTable.push_back(QRgb(c));
            at = end + 1;
        }
    }
    return true;
}

// Applies one line's change to list; false when the line is damaged or does not fit the list.
bool apply(std::string_view line, std::vector<JournalPage>& list)
{
    if (line.size() < 10 || line[8] != ' ')
        return false;
    long long sum = 0;
    if (!number(line.substr(0, 8), sum, 16))
        return false;
    const std::string_view change = line.substr(9);
    if (std::uint32_t(sum) != crc32(change))
        return false;
    const std::vector<std::string_view> w = words(change);
    const std::string_view op = w.front();
    const auto n = static_cast<long long>(list.size());
    long long a = 0, b = 0;
    if (op == "clear" && w.size() == 1) {
        list.clear();
        return true;
    }
    if (w.size() < 2 || !number(w[1], a))
        return false;
    if (op == "insert" || op == "replace") {
        JournalPage page;
        if (!parsePage(w, 2, page))
            return false;
        if (op == "insert" && a >= 0 && a <= n) {
            list.insert(list.begin() + std::ptrdiff_t(a), std::move(page));
            return true;
        }
        if (op == "replace" && a >= 0 && a < n) {
            list[std::size_t(a)] = std::move(page);
            return true;
        }
        return false;
    }
    if (op == "remove" && w.size() == 2 && a >= 0 && a < n) {
        list.erase(list.begin() + std::ptrdiff_t(a));
        return true;
    }
    if (op == "move" && w.size() == 3 && number(w[2], b) && a >= 0 && a < n && b >= 0 && b < n) {
        JournalPage page = std::move(list[std::size_t(a)]);
        list.erase(list.begin() + std::ptrdiff_t(a));
        list.insert(list.begin() + std::ptrdiff_t(b), std::move(page));
        return true;
    }
    return false;
}

} // namespace

std::string PageJournal::line(std::string_view change)
{
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x ", unsigned(crc32(change)));
    std::string text = sum;
    text.append(change);
    text += '\n';
    return text;
}

std::vector<JournalPage> PageJournal::read(const QString& runFolder)
{
    std::vector<JournalPage> list;
    QFile file(runFolder + QLatin1Char('/') + QLatin1String(kFileName));
    if (!file.open(QIODevice::ReadOnly))
        return list;
    // A list of a few thousand pages takes some hundred kilobytes; anything far larger is not ours.
    const QByteArray bytes = file.read(qint64(64) * 1024 * 1024);
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            break;   // a torn tail
        const std::string_view entry = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            first = false;
            if (entry.size() > 9 && entry.substr(9) == kHeader && line(kHeader) == std::string(entry) + '\n')
                continue;
            return {};
        }
        if (!apply(entry, list))
            break;
    }
    return list;
}

std::vector<PagePtr> PageJournal::recover(const std::shared_ptr<PageStore>& store, const QString& runFolder)
{
    std::vector<PagePtr> pages;
    for (const JournalPage& entry : read(runFolder)) {
        auto bitmap = store->adopt(runFolder + QLatin1Char('/') + entry.file, entry);
        if (!bitmap)
            continue;
        pages.push_back(std::make_shared<const Page>(std::move(bitmap), entry.dpiX, entry.dpiY, entry.output,
                                                     std::make_shared<Page::Cache>(store)));
    }
    return pages;
}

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
    const std::string header = line(kHeader);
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
                    + pageFields(*change.page, name));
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
        text.clear();
        newFiles = false;
        from = i + 1;
        chunkStart = std::chrono::steady_clock::now();
    }
    return true;
}

bool PageJournal::rewrite(std::vector<PagePtr> list)
{
    std::string text = line(kHeader);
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
    markWritten(to - from);
    return true;
}

} // namespace tavimo
