/*
 * Checks writePdfDocument and writePdfDocumentWith by writing documents of mixed pages and handing
 * them to external tools. qpdf checks the syntax and cross references, pdfimages lists or extracts
 * each page's image, pdfinfo reports the version, and pdftoppm renders pages for pixel sampling.
 * listImages parses the image listing into ListedImage rows. The PdfDocumentTest fixture owns a
 * temporary directory that holds every file a test writes and that render reads its page images
 * back from. The tools are run through the shell with paths in single quotes, so they must be
 * installed for these tests to pass.
 */
#include "output/PdfWriter.h"

#include "OutputTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace tavimo {
namespace {

using test::colourQuadrants;
using test::greyHalves;
using test::monoHalves;
using test::runTool;

// With Jpeg, colour and grey pages become DCT images while 1-bit pages become CCITT, as the
// expected table in the mixed-pages test shows.
constexpr OutputSettings kJpeg{PdfCompression::Jpeg, TiffCompression::Lzw};
// Lossless gives Flate images at the page's own depth, 1 bit included.
constexpr OutputSettings kLossless{PdfCompression::Lossless, TiffCompression::None};

// One row of the listing; columns after enc are not read.
struct ListedImage {
    int page = 0;
    std::string type, color, enc;
    int width = 0, height = 0, comp = 0, bpc = 0;
};

// Rows of `pdfimages -list`.
std::vector<ListedImage> listImages(const std::string& pdf)
{
    const test::ToolResult r = runTool("pdfimages -list '" + pdf + "'");
    EXPECT_EQ(r.exitCode, 0);
    std::vector<ListedImage> rows;
    std::istringstream lines(r.out);
    std::string line;
    // Header and separator lines fail the first integer read and are skipped, so only image rows
    // are kept.
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        ListedImage img;
        int num = 0;
        // The num column is read into num and dropped.
        if (f >> img.page >> num >> img.type >> img.width >> img.height >> img.color >> img.comp >> img.bpc >> img.enc)
            rows.push_back(img);
    }
    return rows;
}

class PdfDocumentTest : public ::testing::Test {
protected:
    // Every path comes from this directory, so a test cannot go on without it.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    std::string path(const char* name) const { return m_dir.filePath(name).toStdString(); }

    // Renders every page at 72 dpi (one pixel per point).
    std::vector<QImage> render(const std::string& pdf, int pages)
    {
        // pdftoppm names its outputs prefix-N.png; the names built below carry N without padding.
        const test::ToolResult r = runTool("pdftoppm -r 72 -png '" + pdf + "' '" + path("render") + "'");
        EXPECT_EQ(r.exitCode, 0);
        std::vector<QImage> out;
        for (int i = 1; i <= pages; ++i)
            out.push_back(QImage(QString::fromStdString(path("render")) + QString("-%1.png").arg(i)));
        return out;
    }

    QTemporaryDir m_dir;
};

// Seven pages cover every stream kind. Each must be listed with the expected encoding, colour
// space, component count and depth, sized like its bitmap, and render at A4 with its regions in
// the right colours.
TEST_F(PdfDocumentTest, MixedPagesAreValidAndRenderRight)
{
    const std::vector<PagePtr> pages = {
        Page::create(monoHalves(203, 300, 0), 300, 300, kJpeg),      // CCITT
        Page::create(colourQuadrants(200, 300), 300, 300, kJpeg),    // DCT, RGB
        Page::create(greyHalves(200, 300), 300, 300, kLossless),     // Flate, grey
        Page::create(monoHalves(203, 300, 0), 300, 300, kLossless),  // Flate, 1 bit, index 0 white
        Page::create(monoHalves(203, 300, 1), 300, 300, kLossless),  // Flate, 1 bit, index 1 white
        Page::create(colourQuadrants(200, 300), 200, 200, kLossless),
        Page::create(greyHalves(200, 300), 150, 150, kJpeg),         // DCT, one component
    };
    const std::string pdf = path("doc.pdf");
    test::writeFile(pdf, writePdfDocument(pages));

    const test::ToolResult check = runTool("qpdf --check '" + pdf + "' 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;

    const std::vector<ListedImage> images = listImages(pdf);
    // One listed image per page, in page order, is what lets expected[i] and pages[i] line up.
    ASSERT_EQ(images.size(), pages.size());
    const struct {
        const char* enc;
        const char* color;
        int comp, bpc;
    } expected[] = {{"ccitt", "gray", 1, 1}, {"jpeg", "rgb", 3, 8},  {"image", "gray", 1, 8},
                    {"image", "gray", 1, 1}, {"image", "gray", 1, 1}, {"image", "rgb", 3, 8},
                    {"jpeg", "gray", 1, 8}};
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        EXPECT_EQ(images[i].page, int(i) + 1);
        EXPECT_EQ(images[i].type, "image");
        EXPECT_EQ(images[i].enc, expected[i].enc);
        EXPECT_EQ(images[i].color, expected[i].color);
        EXPECT_EQ(images[i].comp, expected[i].comp);
        EXPECT_EQ(images[i].bpc, expected[i].bpc);
        EXPECT_EQ(images[i].width, pages[i]->width());
        EXPECT_EQ(images[i].height, pages[i]->height());
    }

    // Each image fills its A4 page; sample the middle of known regions.
    const std::vector<QImage> rendered = render(pdf, int(pages.size()));
    // Samples by fraction of the rendered size, so the same positions work on every page.
    auto at = [&](int page, double fx, double fy) {
        const QImage& img = rendered[std::size_t(page)];
        return img.pixelColor(int(fx * img.width()), int(fy * img.height()));
    };
    for (std::size_t i = 0; i < rendered.size(); ++i)
        EXPECT_EQ(rendered[i].size(), QSize(595, 842)) << "page " << i + 1;
    for (int page : {0, 3, 4}) {   // 1-bit pages: top half black, bottom white
        SCOPED_TRACE("page " + std::to_string(page + 1));
        EXPECT_EQ(at(page, 0.5, 0.25), QColor(Qt::black));
        EXPECT_EQ(at(page, 0.6, 0.6), QColor(Qt::white));
    }
    for (int page : {1, 5}) {   // colour quadrants
        SCOPED_TRACE("page " + std::to_string(page + 1));
        // A tolerance of 12 per channel absorbs JPEG loss on the DCT colour page; the Flate page
        // goes through the same check.
        auto near = [](QColor c, int r, int g, int b) {
            return std::abs(c.red() - r) < 12 && std::abs(c.green() - g) < 12 && std::abs(c.blue() - b) < 12;
        };
        EXPECT_TRUE(near(at(page, 0.1, 0.3), 255, 0, 0)) << at(page, 0.1, 0.3).name().toStdString();
        EXPECT_TRUE(near(at(page, 0.8, 0.2), 0, 255, 0)) << at(page, 0.8, 0.2).name().toStdString();
        EXPECT_TRUE(near(at(page, 0.2, 0.8), 0, 0, 255)) << at(page, 0.2, 0.8).name().toStdString();
        EXPECT_TRUE(near(at(page, 0.9, 0.7), 255, 255, 255)) << at(page, 0.9, 0.7).name().toStdString();
    }
    for (int page : {2, 6}) {   // grey halves: 60 left, 200 right
        SCOPED_TRACE("page " + std::to_string(page + 1));
        // Within 3 covers JPEG error on the DCT grey page; only red is read since the pixels are
        // grey.
        EXPECT_NEAR(at(page, 0.25, 0.2).red(), 60, 3);
        EXPECT_NEAR(at(page, 0.75, 0.8).red(), 200, 3);
    }
}

// The fax and Flate streams are lossless: poppler's decode must give back every pixel.
TEST_F(PdfDocumentTest, LosslessStreamsDecodeToTheSamePixels)
{
    // Three lossless streams: CCITT from the Jpeg 1-bit page, and Flate for grey and colour.
    const QImage mono = monoHalves(203, 300, 1);
    const QImage grey = greyHalves(200, 300);
    const QImage colour = colourQuadrants(200, 300);
    const std::vector<PagePtr> pages = {Page::create(mono, 300, 300, kJpeg), Page::create(grey, 300, 300, kLossless),
                                        Page::create(colour, 300, 300, kLossless)};
    const std::string pdf = path("lossless.pdf");
    test::writeFile(pdf, writePdfDocument(pages));
    // pdfimages -png numbers its files from 0 with three digits, prefix-000.png onward, matching
    // the names built below.
    ASSERT_EQ(runTool("pdfimages -png '" + pdf + "' '" + path("img") + "'").exitCode, 0);

    const QImage sources[] = {mono, grey, colour};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const QImage got = QImage(QString::fromStdString(path("img")) + QString("-%1.png").arg(i, 3, 10, QChar('0')))
                               .convertToFormat(QImage::Format_RGB888);
        ASSERT_FALSE(got.isNull());
        // Both sides are compared as RGB888, so a 1-bit source matches its extracted image pixel
        // for pixel.
        EXPECT_EQ(got, sources[i].convertToFormat(QImage::Format_RGB888));
    }
}

TEST(PdfDocument, EmptyListAndBadPages)
{
    // An empty list gives an empty document; a null bitmap or a null page pointer is rejected with
    // runtime_error.
    EXPECT_EQ(writePdfDocument({}), "");
    EXPECT_THROW(writePdfDocument({Page::create(QImage())}), std::runtime_error);
    EXPECT_THROW(writePdfDocument({nullptr}), std::runtime_error);
}

TEST(PdfDocument, XrefOffsetsPointAtObjects)
{
    const std::string pdf = writePdfDocument({Page::create(greyHalves(20, 30), 100, 100, kJpeg),
                                              Page::create(monoHalves(21, 30, 0), 100, 100, kJpeg)});
    const auto startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    // 10 is the length of "startxref\n"; the number after it is the byte offset of the xref
    // keyword.
    const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    std::istringstream table(pdf.substr(xref + 5));
    int first = 0, count = 0;
    // The subsection header gives the first object number and the entry count.
    table >> first >> count;
    ASSERT_EQ(first, 0);
    ASSERT_EQ(count, 12);   // free entry, catalog, page tree, four objects per page, info
    std::string offset, generation, use;
    // Object 0 heads the free list and must be marked f.
    table >> offset >> generation >> use;
    EXPECT_EQ(use, "f");
    for (int object = 1; object < count; ++object) {
        table >> offset >> generation >> use;
        ASSERT_EQ(use, "n");
        // Each in-use offset must land on "N 0 obj": the number's digits plus six characters for "
        // 0 obj", eight bytes for object 11.
        EXPECT_EQ(pdf.compare(std::stoul(offset), std::to_string(object).size() + 6, std::to_string(object) + " 0 obj"), 0)
            << "object " << object;
    }
}

// A document too large for the cross-reference table's ten digits (10^10 bytes) ends with a
// cross-reference stream: tried here on small documents by lowering the limit. It is valid, says
// PDF 1.5 (a PDF/A document's 1.7 header allows it already), shows the same pages as the table
// form, and its entries hold 64-bit offsets of every object, the catalog's newer copy included.
TEST_F(PdfDocumentTest, PastTheTablesLimitACrossReferenceStreamTakesItsPlace)
{
    // Setting crossReferenceTableLimit to 0 forces the stream form on a tiny document, for both
    // plain and PDF/A output.
    const std::vector<PagePtr> pages = {Page::create(colourQuadrants(200, 300), 300, 300, kJpeg),
                                        Page::create(monoHalves(203, 300, 0), 300, 300, kLossless)};
    for (const bool pdfA : {false, true}) {
        SCOPED_TRACE(pdfA ? "PDF/A" : "plain");
        PdfOptions options;
        options.pdfA = pdfA;
        const std::string table = writePdfDocumentWith(pages, options);
        options.crossReferenceTableLimit = 0;
        const std::string streamed = writePdfDocumentWith(pages, options);
        // The table keyword must be gone entirely, not written beside the stream.
        ASSERT_EQ(streamed.find("\nxref\n"), std::string::npos);
        ASSERT_NE(streamed.find("/Type /XRef"), std::string::npos);
        const std::string a = path("table.pdf"), b = path("stream.pdf");
        test::writeFile(a, table);
        test::writeFile(b, streamed);

        const test::ToolResult check = runTool("qpdf --check '" + b + "' 2>&1");
        EXPECT_EQ(check.exitCode, 0) << check.out;
        EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;
        // A loose check: the page count output only has to contain the digit 2.
        EXPECT_NE(runTool("qpdf --show-npages '" + b + "'").out.find("2"), std::string::npos);
        const test::ToolResult version = runTool("pdfinfo '" + b + "'");
        // The plain document is raised to 1.5 for the stream, while the PDF/A one keeps 1.7.
        EXPECT_NE(version.out.find(pdfA ? "PDF version:     1.7" : "PDF version:     1.5"), std::string::npos) << version.out;

        // Every entry of the stream points at its object.
        const test::ToolResult xref = runTool("qpdf --show-xref '" + b + "'");
        std::istringstream lines(xref.out);
        std::string line;
        int objects = 0;
        while (std::getline(lines, line)) {
            int number = 0, generation = 0;
            unsigned long long offset = 0;
            // Only uncompressed entries are counted; the free entry and lines of any other shape
            // do not match.
            if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %llu", &number, &generation, &offset) == 3) {
                ++objects;
                EXPECT_EQ(streamed.compare(offset, std::to_string(number).size() + 6, std::to_string(number) + " 0 obj"), 0)
                    << line;
            }
        }
        EXPECT_EQ(objects, pdfA ? 15 : 12) << xref.out;   // with the stream's own entry
        if (!pdfA)   // the catalog's newer copy, which says the version, is the one in use
            EXPECT_NE(xref.out.find("1/0: uncompressed; offset = " + std::to_string(streamed.rfind("1 0 obj"))),
                      std::string::npos) << xref.out;

        const std::vector<QImage> tableRendered = render(a, 2);
        const std::vector<QImage> streamRendered = render(b, 2);
        // Both forms must render identical pixels, page by page.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(tableRendered[std::size_t(i)], streamRendered[std::size_t(i)]) << "page " << i;
    }
}

} // namespace
} // namespace tavimo
