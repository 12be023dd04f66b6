// Documents past 4 GiB, written once each to a real file (about 4.3 GiB of disk each, little
// memory: one page repeated, read back from the page store as the writers do): the TIFF document
// becomes BigTIFF that libtiff reads to the last page, and the PDF document's cross-reference
// table points at every object, those past 4 GiB included. Slow: ctest label "slow".
#include "output/PdfWriter.h"
#include "output/TiffWriter.h"
#include "page/Page.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace tavimo {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t(1) << 32;

QImage stripes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int i = 0; i < w * 3; ++i)
            row[i] = uchar((i * 7 + y * 13) & 0xFF);
    }
    return image;
}

std::uint64_t fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

std::string readAt(int fd, std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), size, off_t(offset));
    bytes.resize(n > 0 ? std::size_t(n) : 0);
    return bytes;
}

QTemporaryDir& scratch()
{
    // Beside the page store's folder, on the same (large) disk, not in a small /tmp.
    static QTemporaryDir dir(QDir::homePath() + QStringLiteral("/.cache/tavimo-big-documents-XXXXXX"));
    return dir;
}

TEST(BigDocuments, TiffPast4GiBIsBigTiffReadToTheLastPage)
{
    const QImage image = stripes(2480, 3508);   // A4 300 dpi colour, 26 MB uncompressed
    const PagePtr page = Page::create(image, 300, 300, {PdfCompression::Lossless, TiffCompression::None});
    const std::size_t count = std::size_t(k4GiB / std::uint64_t(2480 * 3 * 3508)) + 2;
    const std::vector<PagePtr> pages(count, page);
    const std::string path = scratch().filePath(QStringLiteral("big.tiff")).toStdString();
    writeTiffDocumentFile(pages, path);
    ASSERT_GT(fileSize(path), k4GiB);

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_TRUE(TIFFIsBigTIFF(tif));
    EXPECT_EQ(TIFFNumberOfDirectories(tif), count);
    // The last page's rows lie past 4 GiB: they read back as the page's.
    ASSERT_TRUE(TIFFSetDirectory(tif, tdir_t(count - 1)));
    EXPECT_GT(TIFFGetStrileOffset(tif, 0), k4GiB);
    const tstrile_t strips = TIFFNumberOfStrips(tif);
    std::uint32_t rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    std::vector<unsigned char> strip(std::size_t(TIFFStripSize(tif)));
    for (tstrile_t s : {tstrile_t(0), tstrile_t(strips - 1)}) {
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
        ASSERT_GT(n, 0);
        const int y0 = int(s * rowsPerStrip);
        for (int y = y0; y < std::min(image.height(), y0 + int(rowsPerStrip)); ++y)
            ASSERT_EQ(std::memcmp(strip.data() + std::size_t(y - y0) * 2480 * 3, image.constScanLine(y), 2480 * 3), 0)
                << "row " << y;
    }
    TIFFClose(tif);
    ::unlink(path.c_str());
}

TEST(BigDocuments, PdfPast4GiBHasEveryObjectWhereItsCrossReferenceSays)
{
    // One page whose image stream is 256 MiB (its kept form, so nothing is encoded here).
    const PagePtr page = Page::create(stripes(64, 64), 300, 300, {PdfCompression::Jpeg, TiffCompression::None});
    page->cache().get(Page::PdfJpegStream, [] { return std::string(std::size_t(256) << 20, 'x'); });
    const std::size_t count = 17;
    const std::vector<PagePtr> pages(count, page);
    const std::string path = scratch().filePath(QStringLiteral("big.pdf")).toStdString();
    writePdfDocumentFile(pages, path);
    const std::uint64_t size = fileSize(path);
    ASSERT_GT(size, k4GiB);

    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string tail = readAt(fd, size - 64, 64);
    const std::size_t at = tail.rfind("startxref\n");
    ASSERT_NE(at, std::string::npos);
    const std::uint64_t xref = std::stoull(tail.substr(at + 10));
    const std::size_t objects = 3 + 4 * count + 1;   // with object 0
    const std::string table = readAt(fd, xref, 64 + objects * 20);
    const std::string head = "xref\n0 " + std::to_string(objects) + "\n";
    ASSERT_EQ(table.substr(0, head.size()), head);
    std::uint64_t beyond = 0;
    for (std::size_t i = 1; i < objects; ++i) {
        const std::string entry = table.substr(head.size() + i * 20, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << entry;
        const std::uint64_t offset = std::stoull(entry.substr(0, 10));
        beyond += offset > k4GiB;
        const std::string object = std::to_string(i) + " 0 obj";
        EXPECT_EQ(readAt(fd, offset, object.size()), object) << "object " << i << " at " << offset;
    }
    EXPECT_GT(beyond, 0u);
    ::close(fd);
    ::unlink(path.c_str());
}

} // namespace
} // namespace tavimo
