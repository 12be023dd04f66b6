#include "page/BackgroundPriority.h"
#include "page/Page.h"
#include "page/PageCodec.h"
#include "page/PageStore.h"
#include "page/StoredBitmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

QStringList pageFiles(const PageStore& store)
{
    return QDir(store.runFolder()).entryList({QStringLiteral("page-*")}, QDir::Files);
}

PageStore::Options everythingOnDisk(qint64 cacheBytes)
{
    PageStore::Options options;
    options.cacheBytes = cacheBytes;
    options.minFileBytes = 0;
    return options;
}

// Paper: white with a few dark lines; encodes to a small part of its size.
QImage paper(int w, int h, QImage::Format format)
{
    QImage image(w, h, format);
    image.fill(Qt::white);
    for (int y = 3; y < h; y += 17)
        for (int x = 0; x < w / 2; ++x)
            image.setPixel(x, y, format == QImage::Format_Mono ? 0u : qRgb(20, 30, 40));
    return image;
}

TEST(PageStore, EachPixelKindComesBackFromItsFileUnchanged)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path(), everythingOnDisk(0));
    struct Case {
        const char* name;
        QImage image;
        PixelKind kind;
    };
    const Case cases[] = {
        {"1-bit, 0 is white, width not a multiple of 8", noise(2483, 51, QImage::Format_Mono, 1), PixelKind::BlackWhite},
        {"1-bit, 1 is white", noise(64, 40, QImage::Format_Mono, 2), PixelKind::BlackWhite},
        {"grey, padded rows", noise(301, 77, QImage::Format_Grayscale8, 3), PixelKind::Gray},
        {"colour, padded rows", noise(333, 91, QImage::Format_RGB888, 4), PixelKind::Color},
        {"1-bit paper, encoded", paper(2483, 300, QImage::Format_Mono), PixelKind::BlackWhite},
        {"grey paper, encoded", paper(301, 300, QImage::Format_Grayscale8), PixelKind::Gray},
        {"colour paper, encoded", paper(333, 300, QImage::Format_RGB888), PixelKind::Color},
    };
    std::vector<PagePtr> pages;
    for (const Case& c : cases)
        pages.push_back(Page::create(store, c.image, 300, 300));
    store->flush();
    EXPECT_EQ(pageFiles(*store).size(), qsizetype(std::size(cases)));
    EXPECT_EQ(store->pendingBytes(), 0);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QImage back = pages[i]->image();
        EXPECT_EQ(back.format(), cases[i].image.format());
        EXPECT_EQ(back.colorTable(), cases[i].image.colorTable());
        EXPECT_EQ(back, cases[i].image);
        EXPECT_EQ(pages[i]->kind(), cases[i].kind);
        EXPECT_EQ(pages[i]->width(), cases[i].image.width());
        // Noise is kept as it is (after the file's header); paper is encoded.
        const qint64 fileSize = QFileInfo(store->runFolder() + QStringLiteral("/page-%1.raw").arg(i + 1)).size();
        if (i < 4)
            EXPECT_EQ(fileSize, qint64(pagecodec::kHeaderBytes) + cases[i].image.sizeInBytes());
        else
            EXPECT_LT(fileSize, cases[i].image.sizeInBytes() / 4);
    }
}

TEST(PageStore, RecentBitmapsStayWithinTheCacheLimitAndOldOnesAreReadFromTheirFiles)
{
    QTemporaryDir base;
    const QImage one = noise(400, 300, QImage::Format_RGB888, 0);
    const qint64 limit = one.sizeInBytes() * 5 / 2;   // room for two
    auto store = PageStore::open(base.path(), everythingOnDisk(limit));
    std::vector<PagePtr> pages;
    std::vector<QImage> originals;
    for (int i = 0; i < 8; ++i) {
        originals.push_back(noise(400, 300, QImage::Format_RGB888, i));
        pages.push_back(Page::create(store, originals.back()));
    }
    store->flush();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(pages[std::size_t(i)]->image(), originals[std::size_t(i)]) << i;
            EXPECT_LE(store->cachedBytes(), limit);
        }
    EXPECT_EQ(store->cachedBytes(), 2 * one.sizeInBytes());

    // Pages 6 and 7 were read last and are held in memory: they read without their files.
    // Page 0 was let go: without its file it cannot be read.
    for (int i : {0, 6, 7})
        ASSERT_TRUE(QFile::remove(store->runFolder() + QStringLiteral("/page-%1.raw").arg(i + 1)));
    EXPECT_EQ(pages[7]->image(), originals[7]);
    EXPECT_EQ(pages[6]->image(), originals[6]);
    EXPECT_TRUE(pages[0]->image().isNull());
}

TEST(PageStore, AFileGoesWithTheLastPageValueThatHoldsIt)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path(), everythingOnDisk(0));
    PagePtr page = Page::create(store, noise(100, 100, QImage::Format_RGB888, 1));
    PagePtr other = Page::create(store, noise(100, 100, QImage::Format_RGB888, 2));
    PagePtr derived = page->withOutput({PdfCompression::Jpeg, TiffCompression::Lzw});
    store->flush();
    ASSERT_EQ(pageFiles(*store).size(), 2);
    page.reset();
    EXPECT_EQ(pageFiles(*store).size(), 2);   // the derived page still shows the bitmap
    EXPECT_FALSE(derived->image().isNull());
    derived.reset();
    EXPECT_EQ(pageFiles(*store), QStringList{QStringLiteral("page-2.raw")});

    // A page let go before its file was written leaves no file either, and nothing counted as
    // waiting (or the next scan would wait for it forever).
    for (int i = 0; i < 20; ++i)
        Page::create(store, noise(200, 200, QImage::Format_RGB888, i));
    store->flush();
    EXPECT_EQ(pageFiles(*store), QStringList{QStringLiteral("page-2.raw")});
    EXPECT_EQ(store->pendingBytes(), 0);

    const QString folder = store->runFolder();
    store->close();
    EXPECT_FALSE(QDir(folder).exists());
}

// Nothing but a page that the writer is busy with holds the store: when the writer lets go of it,
// the store ends on the writer's own thread, folder and all, without joining itself.
TEST(PageStore, AStoreLetGoWhileItsWriterHoldsTheLastPageEndsCleanly)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path(), everythingOnDisk(0));
    const QString folder = store->runFolder();
    PagePtr page = Page::create(store, paper(4000, 3000, QImage::Format_RGB888));   // 36 MB to encode
    store.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));   // the writer has taken the page up
    page.reset();
    for (int i = 0; i < 1000 && QDir(folder).exists(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(QDir(folder).exists());
}

TEST(PageStore, OpeningRemovesTheFoldersOfEndedRunsOnly)
{
    QTemporaryDir base;
    QDir dir(base.path());
    auto live = PageStore::open(base.path());
    // An ended run: its lock file is there and free.
    ASSERT_TRUE(dir.mkpath(QStringLiteral("run-999-ended")));
    QFile(dir.filePath(QStringLiteral("run-999-ended/lock"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("run-999-ended/page-1.raw"))).open(QIODevice::WriteOnly);
    // A run that died before making its lock file, and a process that is gone.
    ASSERT_TRUE(dir.mkpath(QStringLiteral("run-2147483000-nolock")));
    // A run still starting (no lock file yet) of a process that lives: this one.
    const QString starting = QStringLiteral("run-%1-starting").arg(::getpid());
    ASSERT_TRUE(dir.mkpath(starting));
    // A run whose lock another open file holds (a live process).
    ASSERT_TRUE(dir.mkpath(QStringLiteral("run-998-held")));
    const int held = ::open(QFile::encodeName(dir.filePath(QStringLiteral("run-998-held/lock"))).constData(),
                            O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    auto second = PageStore::open(base.path());
    EXPECT_FALSE(dir.exists(QStringLiteral("run-999-ended")));
    EXPECT_FALSE(dir.exists(QStringLiteral("run-2147483000-nolock")));
    EXPECT_TRUE(dir.exists(starting));
    EXPECT_TRUE(dir.exists(QStringLiteral("run-998-held")));
    EXPECT_TRUE(QDir(live->runFolder()).exists());
    EXPECT_TRUE(QDir(second->runFolder()).exists());
    EXPECT_NE(live->runFolder(), second->runFolder());
    ::close(held);
}

// Links in the base folder are removed themselves, never followed; folders and files are the
// user's alone, whatever the umask.
TEST(PageStore, LinksAreNeverFollowedAndEverythingIsPrivate)
{
    QTemporaryDir scratch;
    const QString base = scratch.filePath(QStringLiteral("tavimo"));
    const QString victim = scratch.filePath(QStringLiteral("Documents"));
    ASSERT_TRUE(QDir().mkpath(victim));
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    QFile(victim + QStringLiteral("/thesis.odt")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(victim, base + QStringLiteral("/run-999-dead")));
    const mode_t umask = ::umask(0);
    auto store = PageStore::open(base);
    const QString temporary = store->temporaryFilePath(QStringLiteral(".download"));
    ::umask(umask);

    EXPECT_TRUE(QFileInfo::exists(victim + QStringLiteral("/thesis.odt")));
    EXPECT_FALSE(QFileInfo(base + QStringLiteral("/run-999-dead")).isSymLink());
    auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    EXPECT_EQ(modeOf(base), 0700);
    EXPECT_EQ(modeOf(store->runFolder()), 0700);
    EXPECT_EQ(modeOf(store->runFolder() + QStringLiteral("/lock")), 0600);
    EXPECT_EQ(modeOf(temporary), 0600);
}

TEST(PageStore, AFailedWriteIsReportedAndThePageStaysInMemory)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path(), everythingOnDisk(0));
    std::atomic<int> reported{0};
    store->setFailureHandler([&reported](const std::string&) { ++reported; });
    const QImage first = noise(300, 200, QImage::Format_RGB888, 1);
    PagePtr written = Page::create(store, first);
    store->flush();
    EXPECT_FALSE(store->failure());

    // The folder vanishes (as the disk would refuse the bytes): every write fails from now on.
    ASSERT_TRUE(QDir(store->runFolder()).removeRecursively());
    const QImage second = noise(300, 200, QImage::Format_Grayscale8, 2);
    PagePtr kept = Page::create(store, second);
    EXPECT_THROW(store->flush(), PageStoreError);
    ASSERT_TRUE(store->failure());
    EXPECT_NE(store->failure()->find("cannot"), std::string::npos) << *store->failure();
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(kept->image(), second);

    store->clearFailure();
    EXPECT_NO_THROW(store->flush());
}

// A page that would leave less than room for the reserve of pages on the disk is not written: it
// stays in memory and the store reports a failure (which stops a scan). The free space here is
// the real file system's; the reserve is set around it.
TEST(PageStore, APageThatWouldLeaveTooLittleRoomOnTheDiskStaysInMemory)
{
    QTemporaryDir base;
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(base.path()).constData(), &disk), 0);
    const QImage image = noise(300, 200, QImage::Format_RGB888, 5);
    const qint64 pagesThatFit = qint64(disk.f_bavail) * qint64(disk.f_frsize) / image.sizeInBytes();
    ASSERT_GT(pagesThatFit, 2000) << "the test needs some room on the disk";
    struct Case {
        const char* name;
        qint64 reservePages;
        bool written;
    };
    const Case cases[] = {
        {"no reserve", 0, true},
        {"the usual reserve", 20, true},
        {"a reserve that still fits", pagesThatFit - 1000, true},
        {"a reserve larger than the disk", pagesThatFit + 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageStore::Options options = everythingOnDisk(0);
        options.reservePages = int(std::min<qint64>(c.reservePages, INT_MAX));
        auto store = PageStore::open(base.path(), options);
        std::atomic<int> reported{0};
        store->setFailureHandler([&reported](const std::string&) { ++reported; });
        PagePtr page = Page::create(store, image);
        if (c.written) {
            EXPECT_NO_THROW(store->flush());
            EXPECT_EQ(pageFiles(*store).size(), 1);
            EXPECT_EQ(reported, 0);
        } else {
            EXPECT_THROW(store->flush(), PageStoreError);
            ASSERT_TRUE(store->failure());
            EXPECT_NE(store->failure()->find("MiB free"), std::string::npos) << *store->failure();
            EXPECT_EQ(reported, 1);
            EXPECT_TRUE(pageFiles(*store).isEmpty());
        }
        EXPECT_EQ(page->image(), image);
    }
}

TEST(PageStore, SmallBitmapsAndAStoreWithoutFolderStayInMemory)
{
    QTemporaryDir base;
    auto store = PageStore::open(base.path());   // default: small bitmaps are not worth a file
    PagePtr small = Page::create(store, noise(50, 50, QImage::Format_RGB888, 1));
    store->flush();
    EXPECT_TRUE(pageFiles(*store).isEmpty());
    EXPECT_EQ(small->image(), noise(50, 50, QImage::Format_RGB888, 1));

    // The base folder is a file: no folder can be made there.
    const QString notAFolder = base.filePath(QStringLiteral("file"));
    QFile(notAFolder).open(QIODevice::WriteOnly);
    auto homeless = PageStore::open(notAFolder, everythingOnDisk(0));
    EXPECT_TRUE(homeless->failure());
    const QImage image = noise(300, 300, QImage::Format_RGB888, 3);
    PagePtr page = Page::create(homeless, image);
    EXPECT_THROW(homeless->flush(), PageStoreError);
    EXPECT_EQ(page->image(), image);
}

// The store's writer and the page pipeline lower their own threads, never the process: the
// window's thread keeps its priority.
TEST(BackgroundPriority, LowersOnlyTheCallingThreadAndOnlyOnce)
{
    const auto niceOf = [](long thread) { return getpriority(PRIO_PROCESS, id_t(thread)); };
    const long self = syscall(SYS_gettid);
    const int before = niceOf(self);
    for (const Niceness niceness : {Niceness::Little, Niceness::More}) {
        int first = 0, second = 0;
        std::thread worker([&] {
            const long id = syscall(SYS_gettid);
            lowerThisThreadPriority(niceness);
            first = niceOf(id);
            lowerThisThreadPriority(niceness);
            second = niceOf(id);
        });
        worker.join();
        EXPECT_EQ(first, std::min(before + int(niceness), 19));
        EXPECT_EQ(second, first);
    }
    EXPECT_EQ(niceOf(self), before);
}

} // namespace
} // namespace tavimo
