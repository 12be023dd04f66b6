// The page list's journal: what a run that ended without cleaning up leaves behind, read back as
// the list at its last complete change, and the start-up's handling of such runs.
#include "page/Page.h"
#include "page/PageJournal.h"
#include "page/PageStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace tavimo {
namespace {

QImage noise(int w, int h, QImage::Format format, int seed)
{
    QImage image(w, h, format);
    if (format == QImage::Format_Mono)
        image.setColorTable(seed % 2 ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                     : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (qsizetype i = 0; i < image.bytesPerLine(); ++i) {
            x = x * 1664525u + 1013904223u;
            row[i] = uchar(x >> 24);
        }
    }
    return image;
}

// A run that ended: a copy of a live run's folder under another run's name. Its lock file is a
// new file nobody holds, as after the owner's death.
QString copyAsEndedRun(const QString& runFolder, const QString& name)
{
    const QString target = QFileInfo(runFolder).path() + QLatin1Char('/') + name;
    EXPECT_TRUE(QDir().mkdir(target));
    for (const QString& file : QDir(runFolder).entryList(QDir::Files))
        EXPECT_TRUE(QFile::copy(runFolder + QLatin1Char('/') + file, target + QLatin1Char('/') + file)) << file.toStdString();
    return target;
}

void setModified(const QString& path, qint64 msSinceEpoch)
{
    const timeval times[2] = {{time_t(msSinceEpoch / 1000), 0}, {time_t(msSinceEpoch / 1000), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

void appendBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

struct Expected {
    QImage image;
    int dpiX;
    OutputSettings output;
};

void expectPages(const std::vector<PagePtr>& got, const std::vector<Expected>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const QImage image = got[i]->image();
        EXPECT_EQ(image.format(), expected[i].image.format());
        EXPECT_EQ(image.colorTable(), expected[i].image.colorTable());
        EXPECT_EQ(image, expected[i].image);
        EXPECT_EQ(got[i]->dpiX(), expected[i].dpiX);
        EXPECT_EQ(got[i]->output(), expected[i].output);
    }
}

// What waits for the journal (a push, the strip) runs once every change told before it is on the
// disk: the journal then read from the folder holds them. Without a folder it runs at once.
TEST(PageJournal, WhenWrittenRunsOnceTheChangesToldAreOnTheDisk)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path());
    PageJournal journal(store);
    std::vector<PagePtr> pages;
    std::mutex mutex;
    std::condition_variable ran;
    std::vector<std::size_t> seen;
    for (int i = 0; i < 4; ++i) {
        pages.push_back(Page::create(store, noise(600, 400, QImage::Format_RGB888, 10 + i), 300, 300));
        journal.inserted(i, pages.back());
        journal.whenWritten([&, told = std::size_t(i + 1)] {
            const std::size_t journalled = PageJournal::read(store->runFolder()).size();
            std::lock_guard lock(mutex);
            seen.push_back(journalled >= told ? told : 0);
            ran.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() == 4; }));
        EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3, 4}));
    }
    bool atOnce = false;
    PageJournal none(nullptr);
    none.whenWritten([&] { atOnce = true; });
    EXPECT_TRUE(atOnce);
}

// A long session does not grow the journal without end: a clear starts it over, and a list
// changed many times over is written anew; what it says stays the list.
TEST(PageJournal, StaysAboutAsLongAsTheList)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path());
    const QString file = store->runFolder() + QStringLiteral("/journal");
    const QImage kept = noise(300, 200, QImage::Format_RGB888, 21);
    const QImage moving = noise(200, 300, QImage::Format_Grayscale8, 22);
    PageJournal journal(store);
    const qint64 empty = QFileInfo(file).size();
    journal.inserted(0, Page::create(store, noise(100, 100, QImage::Format_RGB888, 20), 300, 300));
    journal.cleared();
    ASSERT_TRUE(journal.sync());
    EXPECT_EQ(QFileInfo(file).size(), empty);
    EXPECT_TRUE(PageJournal::read(store->runFolder()).empty());

    journal.inserted(0, Page::create(store, kept, 300, 300));
    const PagePtr page = Page::create(store, moving, 200, 200);
    for (int i = 0; i < 5000; ++i) {
        journal.inserted(1, page);
        journal.moved(1, 0);
        journal.removed(0);
    }
    journal.inserted(0, page);
    ASSERT_TRUE(journal.sync());
    QFile lines(file);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    EXPECT_LE(lines.readAll().count('\n'), 1 + 4096);   // the header and 15002 entries without it
    const std::vector<JournalPage> listed = PageJournal::read(store->runFolder());
    ASSERT_EQ(listed.size(), 2u);
    auto other = PageStore::open(base.path());
    expectPages(PageJournal::recover(other, store->runFolder()), {{moving, 200, {}}, {kept, 300, {}}});
}

// Every kind of change, replayed: the recovered list is the list as changed, page for page
// (pixels, colour table, resolution, output settings), small bitmaps that the store keeps in
// memory included; and the files of dropped pages are gone once journalled.
TEST(PageJournal, TheRecoveredListIsTheListAtTheLastChange)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path());
    std::vector<PagePtr> list;
    std::vector<Expected> model;
    {
        PageJournal journal(store);
        auto insert = [&](int at, QImage image, int dpi) {
            PagePtr page = Page::create(store, image, dpi, dpi);
            list.insert(list.begin() + at, page);
            model.insert(model.begin() + at, {image, dpi, {}});
            journal.inserted(at, page);
        };
        insert(0, noise(400, 300, QImage::Format_RGB888, 1), 300);
        insert(1, noise(50, 40, QImage::Format_Grayscale8, 2), 150);   // too small for a file of its own
        insert(0, noise(700, 500, QImage::Format_Mono, 3), 200);
        insert(3, noise(300, 300, QImage::Format_Grayscale8, 4), 100);
        insert(2, noise(330, 210, QImage::Format_RGB888, 5), 75);
        // An edit: a new bitmap in place of the old.
        const QImage edited = noise(300, 400, QImage::Format_RGB888, 6);
        list[1] = Page::create(store, edited, 300, 300);
        model[1] = {edited, 300, {}};
        journal.replaced(1, list[1]);
        // New output settings: the same bitmap.
        const OutputSettings jpegLzw{PdfCompression::Jpeg, TiffCompression::Lzw};
        list[0] = list[0]->withOutput(jpegLzw);
        model[0].output = jpegLzw;
        journal.replaced(0, list[0]);
        // Moves both ways, and a deletion.
        std::rotate(list.begin(), list.begin() + 1, list.begin() + 4);
        std::rotate(model.begin(), model.begin() + 1, model.begin() + 4);
        journal.moved(0, 3);
        std::rotate(list.begin() + 1, list.begin() + 4, list.begin() + 5);
        std::rotate(model.begin() + 1, model.begin() + 4, model.begin() + 5);
        journal.moved(4, 1);
        list.erase(list.begin() + 2);
        model.erase(model.begin() + 2);
        journal.removed(2);
        ASSERT_TRUE(journal.sync());
        EXPECT_FALSE(journal.failure());

        // Only the bitmaps of the list still have files (two pages share one). A dropped page's
        // file goes with its last holder, which may be the store's writer finishing it.
        const auto pageFiles = [&] { return QDir(store->runFolder()).entryList({QStringLiteral("page-*")}, QDir::Files).size(); };
        for (int i = 0; i < 1000 && pageFiles() != 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(pageFiles(), 4);
        const QString ended = copyAsEndedRun(store->runFolder(), QStringLiteral("run-999-ended"));
        auto next = PageStore::open(base.path());
        const std::vector<PageStore::DeadRun> runs = next->deadRuns();
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(runs.front().folder, ended);
        EXPECT_EQ(runs.front().pages, 4);
        expectPages(PageJournal::recover(next, ended), model);

        // Then a clear: an ended run with an empty list holds nothing worth keeping.
        list.clear();
        journal.cleared();
        ASSERT_TRUE(journal.sync());
        EXPECT_TRUE(PageJournal::read(store->runFolder()).empty());
    }
}

// Reading stops at the first line that is incomplete, damaged or does not fit the list: whatever
// a power cut leaves at the end, the list is the one of the last complete entry.
TEST(PageJournal, ATornOrDamagedTailIsIgnored)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path());
    const QImage a = noise(300, 200, QImage::Format_RGB888, 7), b = noise(310, 200, QImage::Format_Grayscale8, 8);
    std::vector<PagePtr> pages{Page::create(store, a, 300, 300), Page::create(store, b, 200, 200)};
    {
        PageJournal journal(store);
        journal.inserted(0, pages[0]);
        journal.inserted(1, pages[1]);
        ASSERT_TRUE(journal.sync());
    }
    const QString journal = store->runFolder() + QStringLiteral("/journal");
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    const QByteArray lastLine = whole.mid(whole.lastIndexOf('\n', whole.size() - 2) + 1);
    const std::string removeFirst = PageJournal::line("remove 0");

    struct Case {
        const char* name;
        QByteArray tail;
        std::vector<Expected> expected;
    };
    QByteArray flipped = QByteArray::fromStdString(removeFirst);
    flipped[flipped.size() - 2] = '1';   // "remove 1" under the sum of "remove 0"
    const std::vector<Expected> both{{a, 300, {}}, {b, 200, {}}};
    const Case cases[] = {
        {"nothing more", {}, both},
        {"a complete entry", QByteArray::fromStdString(removeFirst), {{b, 200, {}}}},
        {"an entry without its line end", QByteArray::fromStdString(removeFirst).chopped(1), both},
        {"half an entry", QByteArray::fromStdString(removeFirst).left(7), both},
        {"a changed byte", flipped, both},
        {"zeros a power cut left", QByteArray(4096, '\0'), both},
        {"an entry outside the list", QByteArray::fromStdString(PageJournal::line("remove 2")), both},
        {"a file name leading out of the folder",
         QByteArray::fromStdString(PageJournal::line("insert 0 ../x 1 1 4 4 0 1 1 0 0 -")), both},
        {"good entries after a bad one are not applied",
         QByteArray(3, 'x') + '\n' + QByteArray::fromStdString(removeFirst), both},
        // The same page again: a page may appear twice (a copy), and that is a valid list.
        {"the last line once more", lastLine, {{a, 300, {}}, {b, 200, {}}, {b, 200, {}}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ended = copyAsEndedRun(store->runFolder(), QStringLiteral("run-99%1-torn").arg(n++));
        appendBytes(ended + QStringLiteral("/journal"), c.tail);
        auto next = PageStore::open(base.path());
        expectPages(PageJournal::recover(next, ended), c.expected);
    }
}

// At start, an ended run whose journal holds pages stays (for a week after its last change); an
// ended run without pages, without a journal or older than that goes, as before.
TEST(PageJournal, EndedRunsWithPagesAreKeptForAWeek)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path());
    PagePtr page = Page::create(store, noise(300, 200, QImage::Format_RGB888, 9), 300, 300);
    {
        PageJournal journal(store);
        journal.inserted(0, page);
        ASSERT_TRUE(journal.sync());
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 24 * 3600 * 1000;
    struct Case {
        const char* name;
        qint64 age;
        std::function<void(const QString&)> change;
        bool kept;
    };
    const Case cases[] = {
        {"just ended", 0, {}, true},
        {"six days ago", 6 * day, {}, true},
        {"eight days ago", 8 * day, {}, false},
        {"no journal", 0, [](const QString& f) { QFile::remove(f + QStringLiteral("/journal")); }, false},
        {"a journal of another program", 0,
         [](const QString& f) {
             QFile file(f + QStringLiteral("/journal"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("not a journal\n");
         },
         false},
    };
    int n = 0;
    std::vector<QString> folders;
    for (const Case& c : cases) {
        const QString ended = copyAsEndedRun(store->runFolder(), QStringLiteral("run-98%1-aged").arg(n++));
        if (c.change)
            c.change(ended);
        if (QFileInfo::exists(ended + QStringLiteral("/journal")))
            setModified(ended + QStringLiteral("/journal"), now - c.age);
        folders.push_back(ended);
    }
    auto next = PageStore::open(base.path());
    for (std::size_t i = 0; i < folders.size(); ++i)
        EXPECT_EQ(QFileInfo::exists(folders[i]), cases[i].kept) << cases[i].name;
    // Newest first; the live runs are not among them.
    const std::vector<PageStore::DeadRun> runs = next->deadRuns();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].folder, folders[0]);
    EXPECT_EQ(runs[1].folder, folders[1]);
    // Discarding removes a dead run only: never a live one, never a folder elsewhere.
    EXPECT_FALSE(next->discardRun(store->runFolder()));
    EXPECT_FALSE(next->discardRun(base.path()));
    EXPECT_TRUE(next->discardRun(folders[1]));
    EXPECT_FALSE(QFileInfo::exists(folders[1]));
    EXPECT_TRUE(QFileInfo::exists(store->runFolder()));
    EXPECT_EQ(next->deadRuns().size(), 1);
}

// A disk that refuses the bytes (a file size limit here) stops the journal and reports it as a
// failed page write; the pages journalled before stay recoverable, and the journal and its
// folder are the user's alone.
TEST(PageJournal, AFullDiskStopsTheJournalAndKeepsWhatItHolds)
{
    QTemporaryDir base;
    PageStore::Options options;
    options.minFileBytes = 0;
    auto store = PageStore::open(base.path(), options);
    const QImage first = noise(200, 100, QImage::Format_RGB888, 10);
    std::vector<PagePtr> pages{Page::create(store, first, 300, 300)};
    PageJournal journal(store);
    journal.inserted(0, pages[0]);
    ASSERT_TRUE(journal.sync());

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit low{32 * 1024, saved.rlim_max};   // less than a page file, more than the journal
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    pages.push_back(Page::create(store, noise(300, 300, QImage::Format_RGB888, 11), 300, 300));
    journal.inserted(1, pages[1]);
    const bool synced = journal.sync();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(synced);
    EXPECT_TRUE(journal.failure());
    EXPECT_TRUE(store->failure());
    // Stopped: later changes are not journalled, so the list stays one that was.
    journal.removed(0);
    EXPECT_FALSE(journal.sync());
    const QString ended = copyAsEndedRun(store->runFolder(), QStringLiteral("run-997-full"));
    auto next = PageStore::open(base.path());
    expectPages(PageJournal::recover(next, ended), {{first, 300, {}}});

    // With room again, a restart journals the list as it is now, and changes go on from there.
    EXPECT_FALSE(PageJournal(next).restart(pages));   // a journal that did not fail does not
    const QImage third = noise(120, 90, QImage::Format_Grayscale8, 12);
    pages.erase(pages.begin());
    pages.push_back(Page::create(store, third, 150, 150));
    ASSERT_TRUE(journal.restart({pages[0]}));
    journal.inserted(1, pages[1]);
    ASSERT_TRUE(journal.sync());
    EXPECT_FALSE(journal.failure());
    const QString later = copyAsEndedRun(store->runFolder(), QStringLiteral("run-996-room"));
    expectPages(PageJournal::recover(next, later), {{noise(300, 300, QImage::Format_RGB888, 11), 300, {}}, {third, 150, {}}});
    EXPECT_FALSE(QFileInfo::exists(store->runFolder() + QStringLiteral("/journal.new")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(store->runFolder() + QStringLiteral("/journal")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
} // namespace tavimo
