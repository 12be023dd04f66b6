// The "/tiff" document kept between requests: a repeat of an unchanged list is the kept file
// itself (same bytes, nothing built), and every kind of change of the list gives a new document.

#include "output/TiffWriter.h"
#include "protocol/KeptDocument.h"
#include "session/PageList.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include <sys/stat.h>

using namespace tavimo;

namespace {

PagePtr fixturePage(int n, TiffCompression tiff = TiffCompression::Lzw)
{
    const QImage::Format formats[] = {QImage::Format_RGB888, QImage::Format_Grayscale8, QImage::Format_Mono};
    QImage image(40 + 8 * n, 56, QImage::Format_RGB888);
    image.fill(QColor::fromHsv(n * 70 % 360, 200, 230));
    QPainter(&image).fillRect(3 * n, 8, 10, 10, Qt::black);
    return Page::create(image.convertToFormat(formats[n % 3]), 100 + n, 100, OutputSettings{PdfCompression::Jpeg, tiff});
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

ino_t inode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class KeptTiff : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (int n = 0; n < 4; ++n)
            m_list.append(fixturePage(n));
        m_kept.followChanges(m_list);
    }

    // One request as the server makes it: a fresh answer file, read and then removed.
    std::string request(const std::string& path = "/tiff")
    {
        const std::string file = m_dir.filePath(QStringLiteral("answer-%1").arg(++m_answers)).toStdString();
        const DocumentReply reply = m_kept.respond(m_list.snapshot(), path, file);
        EXPECT_EQ(reply.bodyFile, file);
        EXPECT_EQ(reply.contentType, path == "/pdf" ? "application/pdf" : "application/tiff");
        EXPECT_EQ(reply.headers.size(), 3u);
        if (!m_kept.keptPath().empty() && path == "/tiff")
            m_servedFromKept = inode(file) == inode(m_kept.keptPath());
        const std::string bytes = readFile(file);
        std::remove(file.c_str());
        return bytes;
    }

    QTemporaryDir m_dir;
    PageList m_list;
    KeptDocument m_kept{m_dir.path().toStdString()};
    int m_answers = 0;
    bool m_servedFromKept = false;
};

TEST_F(KeptTiff, RepeatIsTheKeptFileByteForByte)
{
    const std::string first = request();
    ASSERT_EQ(first, writeTiffDocument(m_list.snapshot()));
    EXPECT_EQ(m_kept.builds(), 1u);
    const std::string kept = m_kept.keptPath();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(std::regex_match(kept, std::regex(".*/document-[0-9]+\\.tiff"))) << kept;
    EXPECT_EQ(QFileInfo(QString::fromStdString(kept)).absolutePath(), m_dir.path());
    const ino_t keptInode = inode(kept);

    for (int repeat = 0; repeat < 2; ++repeat) {
        EXPECT_EQ(request(), first);
        EXPECT_TRUE(m_servedFromKept);
    }
    EXPECT_EQ(m_kept.builds(), 1u);
    EXPECT_EQ(m_kept.reuses(), 2u);
    EXPECT_EQ(m_kept.keptPath(), kept);
    EXPECT_EQ(inode(kept), keptInode);   // the same file, not a rewritten one
    EXPECT_EQ(readFile(kept), first);    // the answers' removal left the kept name
}

TEST_F(KeptTiff, OtherPathsAreNotKept)
{
    const std::string pdf = request("/pdf");
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_EQ(m_kept.builds(), 0u);
    EXPECT_TRUE(m_kept.keptPath().empty());
}

struct Change {
    const char* name;
    std::function<void(PageList&)> apply;
};

void PrintTo(const Change& change, std::ostream* os) { *os << change.name; }

class KeptTiffChanges : public KeptTiff, public ::testing::WithParamInterface<Change> {};

TEST_P(KeptTiffChanges, GiveANewDocumentAndDropTheKeptFile)
{
    const std::string before = request();
    const std::string kept = m_kept.keptPath();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(kept)));

    GetParam().apply(m_list);
    EXPECT_TRUE(m_kept.keptPath().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(kept)));   // no disk kept for nothing

    const std::string after = request();
    EXPECT_EQ(m_kept.builds(), 2u);
    EXPECT_EQ(m_kept.reuses(), 0u);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, writeTiffDocument(m_list.snapshot()));
    EXPECT_EQ(request(), after);   // and that one is kept in turn
    EXPECT_EQ(m_kept.builds(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    EveryChange, KeptTiffChanges,
    ::testing::Values(Change{"Add", [](PageList& l) { l.append(fixturePage(5)); }},
                      Change{"Delete", [](PageList& l) { l.remove(1); }},
                      Change{"Move", [](PageList& l) { l.move(0, 2); }},
                      Change{"Edit", [](PageList& l) { l.replace(2, fixturePage(6)); }},
                      Change{"OutputSettings",
                             [](PageList& l) { l.setOutputForAll({PdfCompression::Jpeg, TiffCompression::None}); }},
                      Change{"ClearAndScanAgain",
                             [](PageList& l) {
                                 l.clear();
                                 l.append(fixturePage(1));
                             }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// The kept file answers only the very pages it was made of, even when no change signal came
// (a snapshot of another list, or one taken before a change was signalled).
TEST_F(KeptTiff, OtherPagesWithoutASignalAreBuiltAnew)
{
    request();
    std::vector<PagePtr> other = m_list.snapshot();
    other[3] = fixturePage(3);   // equal bitmap, another page
    const std::string file = m_dir.filePath(QStringLiteral("other")).toStdString();
    m_kept.respond(other, "/tiff", file);
    EXPECT_EQ(m_kept.builds(), 2u);
    EXPECT_EQ(m_kept.reuses(), 0u);
    EXPECT_EQ(readFile(file), writeTiffDocument(other));
    request();   // the list's own pages again: not the other document's file
    EXPECT_EQ(m_kept.builds(), 3u);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
