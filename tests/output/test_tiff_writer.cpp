/*
 * Checks writeTiffDocument, writeTiffDocumentAs, readTiffDocument and tiffMayExceedClassic on five
 * pages that mix 1-bit, grey and colour bitmaps, resolutions, and LZW or no compression. The
 * results are judged by separate tools. tiffinfo lists each directory's compression, predictor,
 * resolution and photometric interpretation. decodeWithLibtiff reads every page through libtiff's
 * RGBA reader, and its pixels are compared with the source bitmaps converted to RGB888. The
 * writer's own reader must give back the same pixels, page kind, resolution and TIFF compression,
 * and must end in either pages or an exception on cut or damaged input.
 */
#include "output/TiffReader.h"
#include "output/TiffWriter.h"

#include "OutputTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <tiffio.h>

namespace tavimo {
namespace {

using test::colourQuadrants;
using test::countOf;
using test::greyHalves;
using test::monoHalves;

// Only the TIFF half of these settings is checked by the tests in this file.
constexpr OutputSettings kLzw{PdfCompression::Jpeg, TiffCompression::Lzw};
constexpr OutputSettings kNone{PdfCompression::Lossless, TiffCompression::None};

// Pages 0 to 2 use LZW, and 3 and 4 none. Both mono pages appear, one with white at index 0 and
// one at 1, and one page has unequal horizontal and vertical dpi.
std::vector<PagePtr> samplePages()
{
    return {Page::create(monoHalves(203, 300, 0), 300, 300, kLzw),
            Page::create(greyHalves(200, 300), 200, 150, kLzw),
            Page::create(colourQuadrants(200, 300), 600, 600, kLzw),
            Page::create(monoHalves(203, 300, 1), 300, 300, kNone),
            Page::create(colourQuadrants(200, 300), 75, 75, kNone)};
}

// Every page decoded by libtiff's own RGBA reader (not the code under test), top row first.
std::vector<QImage> decodeWithLibtiff(const std::string& path)
{
    std::vector<QImage> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // An unreadable file gives no pages, which the callers' size checks catch.
    if (!tif)
        return out;
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        std::vector<uint32_t> raster(std::size_t(w) * h);
        QImage img;
        // ORIENTATION_TOPLEFT makes row 0 the top row. A failed read still pushes a null image, so
        // indices stay aligned with the pages.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            img = QImage(int(w), int(h), QImage::Format_RGB888);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t p = raster[std::size_t(y) * w + x];
                    // TIFFGetR, G and B unpack the channels from each packed raster word; alpha is
                    // dropped.
                    img.setPixel(int(x), int(y), qRgb(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p))));
                }
        }
        out.push_back(img);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return out;
}

TEST(TiffDocument, PagesCompressionResolutionAndPixels)
{
    const std::vector<PagePtr> pages = samplePages();
    std::vector<QImage> before;
    for (const PagePtr& p : pages)
        before.push_back(p->image().copy());

    const std::string tiff = writeTiffDocument(pages);

    // libtiff encodes in place: the caller's bitmaps must come out untouched
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i]->image(), before[i]) << "page " << i;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("doc.tiff").toStdString();
    test::writeFile(path, tiff);

    const test::ToolResult info = test::runTool("tiffinfo '" + path + "' 2>&1");
    ASSERT_EQ(info.exitCode, 0) << info.out;
    // Five directories, one per page.
    EXPECT_EQ(countOf(info.out, "TIFF Directory at offset"), 5) << info.out;
    EXPECT_EQ(countOf(info.out, "Compression Scheme: LZW"), 3);
    EXPECT_EQ(countOf(info.out, "Compression Scheme: None"), 2);
    EXPECT_EQ(countOf(info.out, "Predictor: horizontal differencing"), 2);   // grey and colour LZW pages
    EXPECT_EQ(countOf(info.out, "Resolution: 300, 300 pixels/inch"), 2);
    EXPECT_EQ(countOf(info.out, "Resolution: 200, 150 pixels/inch"), 1);
    EXPECT_EQ(countOf(info.out, "Resolution: 600, 600 pixels/inch"), 1);
    EXPECT_EQ(countOf(info.out, "Resolution: 75, 75 pixels/inch"), 1);
    // Of the three non-colour pages, one is stored min-is-white and two min-is-black.
    EXPECT_EQ(countOf(info.out, "Photometric Interpretation: min-is-white"), 1);
    EXPECT_EQ(countOf(info.out, "Photometric Interpretation: min-is-black"), 2);
    EXPECT_EQ(countOf(info.out, "Photometric Interpretation: RGB color"), 2);
    EXPECT_EQ(info.out.find("Error"), std::string::npos) << info.out;

    const std::vector<QImage> decoded = decodeWithLibtiff(path);
    ASSERT_EQ(decoded.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(decoded[i], pages[i]->image().convertToFormat(QImage::Format_RGB888)) << "page " << i;
}

TEST(TiffDocument, ReadsBackItsOwnPages)
{
    const std::vector<PagePtr> pages = samplePages();
    // The round trip stays in memory; no file is involved.
    const std::vector<PagePtr> back = readTiffDocument(writeTiffDocument(pages));
    ASSERT_EQ(back.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        EXPECT_EQ(back[i]->kind(), pages[i]->kind());
        EXPECT_EQ(back[i]->dpiX(), pages[i]->dpiX());
        EXPECT_EQ(back[i]->dpiY(), pages[i]->dpiY());
        EXPECT_EQ(back[i]->output().tiff, pages[i]->output().tiff);
        EXPECT_EQ(back[i]->image().convertToFormat(QImage::Format_RGB888),
                  pages[i]->image().convertToFormat(QImage::Format_RGB888));
    }
}

// Classic TIFF unless the document could pass 4 GiB, then BigTIFF (forced here on small pages:
// the same pages, the same pixels, read back by libtiff, tiffinfo and our own reader).
TEST(TiffDocument, BigTiffOnlyWhenTheDocumentNeedsIt)
{
    const std::vector<PagePtr> pages = samplePages();
    const std::string automatic = writeTiffDocument(pages);
    // II*\0 marks little-endian classic TIFF (42), and II+\0 BigTIFF (43).
    EXPECT_EQ(automatic.substr(0, 4), std::string("II*\0", 4));
    // At this size the automatic choice must be byte-identical to forcing Classic.
    EXPECT_EQ(automatic, writeTiffDocumentAs(pages, TiffFormat::Classic));

    const std::string big = writeTiffDocumentAs(pages, TiffFormat::Big);
    EXPECT_EQ(big.substr(0, 4), std::string("II+\0", 4));
    QTemporaryDir dir;
    const std::string path = dir.filePath("big.tiff").toStdString();
    test::writeFile(path, big);
    const test::ToolResult info = test::runTool("tiffinfo '" + path + "' 2>&1");
    ASSERT_EQ(info.exitCode, 0) << info.out;
    EXPECT_EQ(countOf(info.out, "TIFF Directory at offset"), 5) << info.out;
    const std::vector<QImage> decoded = decodeWithLibtiff(path);
    ASSERT_EQ(decoded.size(), pages.size());
    const std::vector<PagePtr> back = readTiffDocument(big);
    ASSERT_EQ(back.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(decoded[i], pages[i]->image().convertToFormat(QImage::Format_RGB888)) << "page " << i;
        EXPECT_EQ(back[i]->image().convertToFormat(QImage::Format_RGB888),
                  pages[i]->image().convertToFormat(QImage::Format_RGB888)) << "page " << i;
    }
}

// The bound counts every page's rows, LZW at its worst (1.5 times the rows), and room for the
// directories: it is never below what the writer can produce.
TEST(TiffDocument, TheSizeBoundCoversTheWorstCase)
{
    const QImage image = test::colourQuadrants(400, 300);
    // One page's raw rows: 400 pixels by 3 bytes by 300 rows, 360000 bytes.
    const std::uint64_t rows = 400 * 3 * 300;
    struct Case {
        const char* name;
        OutputSettings output;
        int pages;
        std::uint64_t limit;
        bool exceeds;
    };
    // With rows = 360000, three uncompressed pages need 1080000 bytes plus directory room, under
    // 1145536, while a bare 1080000 is too small. LZW counted at 1.5 times needs 1620000, over
    // 1145536 but within 2160000. A fourth uncompressed page makes 1440000, over 1145536.
    const Case cases[] = {
        {"uncompressed, below", kNone, 3, 3 * rows + 64 * 1024, false},
        {"uncompressed, just the rows", kNone, 3, 3 * rows, true},
        {"LZW counted at 1.5 times", kLzw, 3, 3 * rows + 64 * 1024, true},
        {"LZW below its worst case", kLzw, 3, 2 * 3 * rows, false},
        {"one page more", kNone, 4, 3 * rows + 64 * 1024, true},
    };
    for (const Case& c : cases) {
        std::vector<PagePtr> pages;
        for (int i = 0; i < c.pages; ++i)
            pages.push_back(Page::create(image, 300, 300, c.output));
        EXPECT_EQ(tiffMayExceedClassic(pages, c.limit), c.exceeds) << c.name;
        // Only the cases the bound accepts are held to the size actually written.
        if (!c.exceeds) {   // what the writer makes is within the bound
            EXPECT_LE(writeTiffDocument(pages).size(), c.limit) << c.name;
        }
    }
    // The default limit must keep the sample pages in classic form.
    EXPECT_FALSE(tiffMayExceedClassic(samplePages()));
}

TEST(TiffDocument, EmptyListAndBadInput)
{
    EXPECT_EQ(writeTiffDocument({}), "");
    EXPECT_THROW(writeTiffDocument({Page::create(QImage())}), std::runtime_error);
    // No bytes at all, and a header whose first directory at offset 8 is garbage, must both throw.
    EXPECT_THROW(readTiffDocument(""), std::runtime_error);
    EXPECT_THROW(readTiffDocument(std::string_view("II*\0\x08\0\0\0garbage", 15)), std::runtime_error);

    // cut-off and damaged documents: an exception or pages, never a crash
    const std::string tiff = writeTiffDocument(samplePages());
    int failures = 0;
    // Cuts start after the 8-byte header and step by a 23rd of the size, giving about 23 lengths.
    for (std::size_t cut = 8; cut < tiff.size(); cut += tiff.size() / 23) {
        for (bool damage : {false, true}) {
            std::string bytes = tiff.substr(0, cut);
            if (damage)
                bytes = tiff, bytes[cut] = char(~bytes[cut]), bytes[cut / 2] = char(0xFF);
            try {
                // Any page returned must hold a real bitmap. A runtime_error counts as a handled
                // failure, and any other exception fails the test.
                for (const PagePtr& p : readTiffDocument(bytes))
                    EXPECT_FALSE(p->image().isNull());
            } catch (const std::runtime_error&) {
                ++failures;
            }
        }
    }
    EXPECT_GT(failures, 0);   // a truncated file is noticed
}

} // namespace
} // namespace tavimo
