#include "output/PdfWriter.h"
#include "output/TiffWriter.h"
#include "page/PageStore.h"

#include "OutputTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavimo {
namespace {

using test::colourQuadrants;
using test::greyHalves;
using test::monoHalves;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Writer {
    const char* name;
    std::function<std::string(const std::vector<PagePtr>&)> inMemory;
    std::function<void(const std::vector<PagePtr>&, const std::string&)> toFile;
};

const Writer kWriters[] = {{"pdf", writePdfDocument, writePdfDocumentFile},
                           {"tiff", writeTiffDocument, writeTiffDocumentFile}};

// The file form of a document is the in-memory form, byte for byte, for pages of every kind and
// setting, read back from a page store's files (bigger pages) or kept in memory (small ones).
TEST(DocumentFile, IsByteForByteTheDocumentInMemory)
{
    QTemporaryDir dir;
    PageStore::Options options;
    options.cacheBytes = 0;   // every read comes from the file
    auto store = PageStore::open(dir.filePath(QStringLiteral("store")), options);
    std::vector<PagePtr> pages;
    const OutputSettings settings[] = {{PdfCompression::Lossless, TiffCompression::None},
                                       {PdfCompression::Jpeg, TiffCompression::Lzw}};
    for (const OutputSettings& s : settings) {
        pages.push_back(Page::create(store, colourQuadrants(640, 480), 150, 150, s));
        pages.push_back(Page::create(store, greyHalves(501, 700), 300, 200, s));
        pages.push_back(Page::create(store, monoHalves(1203, 1700, 0), 300, 300, s));
        pages.push_back(Page::create(store, monoHalves(203, 30, 1), 100, 100, s));
        pages.push_back(Page::create(store, colourQuadrants(37, 5), 72, 72, s));
    }
    store->flush();

    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string path = dir.filePath(QStringLiteral("doc")).toStdString();
        for (std::size_t count : {std::size_t(1), std::size_t(4), pages.size()}) {
            const std::vector<PagePtr> some(pages.begin(), pages.begin() + long(count));
            w.toFile(some, path);
            const std::string expected = w.inMemory(some);
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(readAll(path) == expected) << count << " pages";
        }
        w.toFile({}, path);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
        EXPECT_TRUE(readAll(path).empty());
    }
}

TEST(DocumentFile, AFailureThrowsAndLeavesNoFile)
{
    QTemporaryDir dir;
    const std::vector<PagePtr> pages{Page::create(colourQuadrants(64, 64))};
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        EXPECT_THROW(w.toFile(pages, dir.filePath(QStringLiteral("no/such/folder/doc")).toStdString()),
                     std::runtime_error);
        // A page that cannot be encoded: the unfinished file is removed.
        const std::string path = dir.filePath(QStringLiteral("bad")).toStdString();
        EXPECT_THROW(w.toFile({pages[0], nullptr}, path), std::runtime_error);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// A write the system refuses half way (here: past the file size limit, as a full disk would)
// is an error, and the unfinished file goes. Run in a child process: the limit is per process.
TEST(DocumentFile, ARefusedWriteIsAnError)
{
#if defined(__SANITIZE_THREAD__)
    // The writers start threads in the forked child, which ThreadSanitizer cannot follow.
    GTEST_SKIP() << "forks a threaded process; runs in the other builds";
#endif
    QTemporaryDir dir;
    const OutputSettings lossless{PdfCompression::Lossless, TiffCompression::None};
    const std::vector<PagePtr> pages{Page::create(colourQuadrants(400, 400), 100, 100, lossless),
                                     Page::create(greyHalves(400, 400), 100, 100, lossless)};
    PageStore::shared()->flush();
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string path = dir.filePath(QString::fromLatin1(w.name)).toStdString();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1024, 1024};   // less than any of these documents
            setrlimit(RLIMIT_FSIZE, &limit);
            int code = 0;
            try {
                w.toFile(pages, path);
                code = 1;   // no error
            } catch (const std::runtime_error&) {
                code = QFile::exists(QString::fromStdString(path)) ? 2 : 0;
            }
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: the file stayed";
    }
}

} // namespace
} // namespace tavimo
