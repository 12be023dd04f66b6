// Reading documents back (PDF, TIFF, images) and saving all pages into one file.
#include "output/DocumentReader.h"
#include "output/DocumentSave.h"
#include "output/PdfReader.h"
#include "output/PdfWriter.h"
#include "output/TiffWriter.h"

#include "OutputTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace tavimo {
namespace {

using test::colourQuadrants;
using test::greyHalves;
using test::monoHalves;
using test::runTool;
using test::writeFile;

// QFile::encodeName turns the path into local file-name bytes, so non-ASCII paths open; a file
// that cannot be opened reads as an empty string.
std::string readAll(const QString& path)
{
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Largest difference of any channel between two images of the same size (as RGB).
int maxDifference(const QImage& a, const QImage& b)
{
    // Both images are converted to RGB888 so that mono, grey and alpha images compare channel by
    // channel; the loops follow a's size, so b must be at least as large, which callers check
    // first.
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 3; ++i)
            worst = std::max(worst, std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i])));
    return worst;
}

// Mean absolute difference per channel.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i]));
    // Averages over every channel of every pixel: for a 2 x 1 image where one channel differs by
    // 6, the result is 6 / 6 = 1.0.
    return sum / (double(x.width()) * x.height() * 3);
}

// Returns an empty array when Qt has no writer for the format; the XPM check below relies on that.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// ---- PDF ----

struct PdfCase {
    const char* name;
    QImage image;
    PdfCompression compression;
    int dpi;
    int tolerance;   // mean difference per channel: 0 for lossless forms
};

TEST(PdfReading, OurDocumentComesBackAtItsPagesSizesAndResolutions)
{
    // A tolerance of 0 requires an exact match, including the black-and-white page written under
    // the Jpeg setting.
    const std::vector<PdfCase> cases{
        {"colour JPEG", colourQuadrants(320, 452), PdfCompression::Jpeg, 200, 4},
        {"grey JPEG", greyHalves(300, 424), PdfCompression::Jpeg, 150, 3},
        {"black and white CCITT", monoHalves(333, 470, 0), PdfCompression::Jpeg, 300, 0},
        {"colour Flate", colourQuadrants(101, 143), PdfCompression::Lossless, 72, 0},
        {"black and white Flate, 0 white", monoHalves(99, 140, 0), PdfCompression::Lossless, 100, 0},
        {"black and white Flate, 1 white", monoHalves(99, 140, 1), PdfCompression::Lossless, 100, 0},
    };
    std::vector<PagePtr> pages;
    for (const PdfCase& c : cases)
        pages.push_back(Page::create(c.image, c.dpi, c.dpi, OutputSettings{c.compression, TiffCompression::None}));
    // The whole document is written and then read back in memory, and pages must return in the
    // order they were written.
    const std::vector<PagePtr> back = readPdfDocument(writePdfDocument(pages));
    ASSERT_EQ(back.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QImage original = cases[i].image;
        const QImage image = back[i]->image();
        ASSERT_EQ(image.size(), original.size());
        EXPECT_EQ(back[i]->kind(), pages[i]->kind());
        // The writer stretches every image over an A4 page: the resolution follows from that.
        EXPECT_NEAR(back[i]->dpiX(), original.width() * 72.0 / kPdfPageWidth, 1);
        EXPECT_NEAR(back[i]->dpiY(), original.height() * 72.0 / kPdfPageHeight, 1);
        if (cases[i].tolerance == 0)
            EXPECT_EQ(maxDifference(image, original), 0);
        else
            EXPECT_LT(meanDifference(image, original), cases[i].tolerance);
    }
}

TEST(PdfReading, GroupFourFaxFromAnotherProducerDecodes)
{
    // tiff2pdf passes Group 4 data through into the PDF as it is.
    QTemporaryDir dir;
    const QImage mono = monoHalves(203, 150, 0);
    const std::string tif = dir.filePath("g4.tif").toStdString(), pdf = dir.filePath("g4.pdf").toStdString();
    writeFile(dir.filePath("plain.tif").toStdString(),
              writeTiffDocument({Page::create(mono, 100, 100)}));
    // tiff2pdf is fed a Group 4 TIFF made by tiffcp, and the "ccitt" entry in pdfimages' list
    // confirms the PDF holds fax data rather than a re-encoded form.
    ASSERT_EQ(runTool("tiffcp -c g4 " + dir.filePath("plain.tif").toStdString() + " " + tif).exitCode, 0);
    ASSERT_EQ(runTool("tiff2pdf -o " + pdf + " " + tif).exitCode, 0);
    ASSERT_NE(runTool("pdfimages -list " + pdf).out.find("ccitt"), std::string::npos);

    const std::vector<PagePtr> back = readPdfDocument(readAll(QString::fromStdString(pdf)));
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0]->image().size(), mono.size());
    EXPECT_EQ(back[0]->kind(), PixelKind::BlackWhite);
    EXPECT_EQ(maxDifference(back[0]->image(), mono), 0);
    // An exact 100 shows the reader recovers the resolution from the page size tiff2pdf wrote.
    EXPECT_EQ(back[0]->dpiX(), 100);
}

// A page drawn with text and shapes, two pages: rendered at 300 dpi.
TEST(PdfReading, VectorPagesAreRenderedAt300Dpi)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(300);
        QPainter painter(&writer);
        // With the writer at 300 dpi these coordinates are pixels at 300 dpi, the same grid the
        // reader renders to, so positions can be checked directly below.
        painter.fillRect(QRect(0, 0, 600, 300), Qt::black);
        painter.drawText(QPoint(100, 800), QStringLiteral("page one"));
        writer.newPage();
        painter.fillRect(QRect(600, 600, 200, 200), Qt::red);
    }
    const std::vector<PagePtr> pages = readPdfDocument(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    ASSERT_EQ(pages.size(), 2u);
    for (const PagePtr& p : pages) {
        EXPECT_EQ(p->dpiX(), kPdfRenderDpi);
        // A5 at 300 dpi is about 148 / 25.4 * 300 = 1748 by 2480 pixels; 3 pixels of slack absorb
        // rounding of the page size.
        EXPECT_NEAR(p->width(), 148 / 25.4 * 300, 3);   // A5: 148 x 210 mm
        EXPECT_NEAR(p->height(), 210 / 25.4 * 300, 3);
    }
    const QImage first = pages[0]->image(), second = pages[1]->image();
    EXPECT_LT(qGray(first.pixel(100, 100)), 40);      // the black band
    // The point (1000, 2000) lies outside the band and the text at (100, 800), so it must show
    // bare paper.
    EXPECT_GT(qGray(first.pixel(1000, 2000)), 230);   // the paper is white
    const QColor red = second.pixelColor(700, 700);
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 60);
}

// Damaged documents end in an error or in fewer pages, never in a crash.
TEST(PdfReading, DamagedDocumentsFailCleanly)
{
    const std::string good = writePdfDocument({Page::create(colourQuadrants(64, 90), 100, 100,
                                                            OutputSettings{PdfCompression::Jpeg, TiffCompression::None}),
                                               Page::create(monoHalves(64, 90, 1), 100, 100,
                                                            OutputSettings{PdfCompression::Jpeg, TiffCompression::None})});
    // The damaged inputs include a cut in half, only the first 40 bytes, a catalog naming a pages
    // object that does not exist, a header followed by 0xff bytes, non-PDF text, and nothing at
    // all.
    std::vector<std::string> damaged{
        good.substr(0, good.size() / 2),
        good.substr(0, 40),
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF",
        "%PDF-1.7\n" + std::string(5000, '\xff'),
        "not a pdf at all",
        "",
    };
    // Image streams with garbage in them, and a page claiming an enormous image.
    std::string noisy = good;
    // Flips bits in every seventh byte of the middle half, where the image streams lie, leaving
    // the header and the trailer intact.
    for (std::size_t i = good.size() / 4; i < good.size() * 3 / 4; i += 7)
        noisy[i] = char(noisy[i] ^ 0x5a);
    damaged.push_back(noisy);
    std::string huge = good;
    // Each search starts from the beginning again; it ends because the replacement text no longer
    // contains "/Width 64".
    for (std::size_t at = huge.find("/Width 64"); at != std::string::npos; at = huge.find("/Width 64"))
        huge.replace(at, 9, "/Width 99999999");
    damaged.push_back(huge);
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        // Either outcome passes; only a null page, an exception of another type, or a crash fails
        // this case.
        try {
            for (const PagePtr& page : readPdfDocument(damaged[i]))
                ASSERT_TRUE(page);
        } catch (const std::runtime_error&) {
        }
    }
}

// Random damage to real documents (fixed seed): every read ends in pages or an error.
TEST(DocumentReading, MutatedDocumentsNeverCrashTheReaders)
{
    const OutputSettings jpeg{PdfCompression::Jpeg, TiffCompression::Lzw};
    const std::vector<PagePtr> pages{Page::create(colourQuadrants(48, 64), 100, 100, jpeg),
                                     Page::create(monoHalves(50, 60, 0), 100, 100, jpeg),
                                     Page::create(greyHalves(30, 40), 100, 100)};
    const std::vector<std::pair<std::string, DocumentReader>> originals{
        {writePdfDocument(pages), DocumentReader::Pdf}, {writeTiffDocument(pages), DocumentReader::Tiff}};
    // A fixed-seed generator makes every mutation repeat identically from run to run, so a crash
    // found here can be reproduced.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    int read = 0;
    for (const auto& [original, reader] : originals) {
        for (int round = 0; round < 60; ++round) {
            std::string data = original;
            // Each round starts from the untouched original and overwrites 1 to 8 random bytes,
            // each with the generator's top 8 bits.
            const int changes = 1 + int(next() % 8);
            for (int i = 0; i < changes; ++i)
                data[next() % data.size()] = char(next() >> 24);
            // Rounds 0, 10, ..., 50 also cut the data short, 6 of the 60 per document, to exercise
            // truncation together with corruption.
            if (round % 10 == 0)
                data.resize(next() % data.size());
            try {
                for (const PagePtr& page : readDocument(data, reader))
                    ASSERT_TRUE(page && !page->image().isNull());
                ++read;
            } catch (const std::runtime_error&) {
            }
        }
    }
    // Over the 120 damaged reads, at least one must still give pages, so the readers cannot pass
    // by rejecting everything.
    EXPECT_GT(read, 0);   // most damage still leaves readable pages
}

// ---- Choosing the reader ----

TEST(DocumentReading, ReaderFollowsTheUrlTextCaseSensitively)
{
    // All-lowercase or all-uppercase extensions are recognised, mixed case falls back to General,
    // a ".pdf" inside the query string counts, and ".pdf" before ".tif" gives Pdf.
    const std::vector<std::pair<std::string, DocumentReader>> cases{
        {"http://h/a.pdf", DocumentReader::Pdf},
        {"http://h/A.PDF", DocumentReader::Pdf},
        {"http://h/a.Pdf", DocumentReader::General},
        {"http://h/get?name=x.pdf&id=2", DocumentReader::Pdf},
        {"http://h/a.tiff", DocumentReader::Tiff},
        {"http://h/a.TIF", DocumentReader::Tiff},
        {"http://h/a.Tif", DocumentReader::General},
        {"http://h/a.pdf.tif", DocumentReader::Pdf},
        {"http://h/a.jpg", DocumentReader::General},
        {"", DocumentReader::General},
    };
    for (const auto& [url, reader] : cases)
        EXPECT_EQ(readerForUrl(url), reader) << url;
}

TEST(DocumentReading, GeneralReaderFindsTheFormatFromTheData)
{
    const QImage colour = colourQuadrants(40, 30);
    const QByteArray png = encoded(colour, "PNG");
    // The General reader has to recognise PNG, TIFF and PDF from their bytes alone, with no name
    // to go by.
    const std::vector<PagePtr> fromPng = readDocument(std::string_view(png.constData(), std::size_t(png.size())),
                                                      DocumentReader::General);
    ASSERT_EQ(fromPng.size(), 1u);
    EXPECT_EQ(maxDifference(fromPng[0]->image(), colour), 0);

    const std::string tiff = writeTiffDocument({Page::create(colour), Page::create(greyHalves(20, 20)),
                                                Page::create(monoHalves(16, 16, 0))});
    const std::vector<PagePtr> fromTiff = readDocument(tiff, DocumentReader::General);
    ASSERT_EQ(fromTiff.size(), 3u);
    EXPECT_EQ(fromTiff[2]->kind(), PixelKind::BlackWhite);

    const std::string pdf = writePdfDocument({Page::create(colour)});
    EXPECT_EQ(readDocument(pdf, DocumentReader::General).size(), 1u);

    // A JPEG read as PDF (".pdf" in the address) is no PDF.
    const QByteArray jpeg = encoded(colour, "JPEG");
    const std::string_view jpegBytes(jpeg.constData(), std::size_t(jpeg.size()));
    // Forcing the PDF reader onto JPEG bytes throws, while the General reader detects JPEG in the
    // same bytes; text that is no image throws too.
    EXPECT_THROW(readDocument(jpegBytes, DocumentReader::Pdf), std::runtime_error);
    EXPECT_EQ(readDocument(jpegBytes, DocumentReader::General).size(), 1u);
    EXPECT_THROW(readDocument("<html>not found</html>", DocumentReader::General), std::runtime_error);
}

// An animated GIF of a width x height screen whose frames each set one pixel: every frame
// decodes to the whole screen.
std::string gifFrames(int width, int height, int frames)
{
    std::string out = "GIF89a";
    // Writes a 16-bit value low byte first, as GIF stores its sizes.
    auto u16 = [&out](int v) { out += char(v & 0xff); out += char((v >> 8) & 0xff); };
    u16(width);
    u16(height);
    out += std::string("\x80\x00\x00\xff\xff\xff\x00\x00\x00", 9);
    out += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int i = 0; i < frames; ++i) {
        out += std::string("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8);
        out += '\x2c';
        // Frame i places its single pixel at (i % width, i % height), which always lies inside the
        // screen.
        u16(i % width);
        u16(i % height);
        u16(1);
        u16(1);
        out += '\0';
        out += std::string("\x02\x02\x4c\x01\x00", 5);   // clear, pixel 1, end: 3-bit LZW codes
    }
    out += '\x3b';
    return out;
}

// A PDF of vector pages of the given size in points.
std::string vectorPages(int pages, QSizeF points)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(points, QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (int i = 0; i < pages; ++i) {
            // newPage is called only between pages, so the document holds exactly the requested
            // number of pages.
            if (i > 0)
                writer.newPage();
            painter.drawLine(0, 0, 100, 100);
        }
    }
    return bytes.toStdString();
}

// Limits of a read: each kind of document against a budget it fits and one it does not; past the
// budget nothing comes back (ReadLimitError), within it every page.
TEST(DocumentReading, LimitsBoundWhatOneReadDecodes)
{
    // Each TIFF page is 100 x 100 = 10000 pixels, 30000 in total; a limit equal to the size is
    // accepted, and one pixel less is refused.
    const std::string tiff = writeTiffDocument({Page::create(colourQuadrants(100, 100)), Page::create(greyHalves(100, 100)),
                                                Page::create(monoHalves(100, 100, 0))});
    const std::string gif = gifFrames(100, 100, 3);
    // At 300 dpi a 72-point page renders as 300 x 300 = 90000 pixels, so three pages make 270000:
    // 200000 in total refuses them, and 80000 per page refuses the first.
    const std::string pdf = vectorPages(3, QSizeF(72, 72));   // 300 x 300 pixels each at 300 dpi
    // Only the two pixel bounds are set; every other field of ReadLimits keeps its default.
    auto limits = [](std::uint64_t page, std::uint64_t total) {
        ReadLimits l;
        l.pagePixels = page;
        l.totalPixels = total;
        return l;
    };
    struct Case {
        const char* name;
        const std::string* data;
        ReadLimits limits;
        std::size_t pages;   // 0: refused
    };
    const Case cases[] = {
        {"tiff within", &tiff, limits(10000, 30000), 3},
        {"tiff, its pages together past the budget", &tiff, limits(10000, 29999), 0},
        {"tiff, a page past the page bound", &tiff, limits(9999, 1 << 20), 0},
        {"gif within", &gif, limits(10000, 30000), 3},
        {"gif, its frames together past the budget", &gif, limits(10000, 29999), 0},
        {"gif, a frame past the page bound", &gif, limits(9999, 1 << 20), 0},
        {"pdf within", &pdf, limits(1 << 20, 1 << 20), 3},
        {"pdf, its pages together past the budget", &pdf, limits(1 << 20, 200000), 0},
        {"pdf, a page past the page bound", &pdf, limits(80000, 1 << 20), 0},
    };
    for (const Case& c : cases) {
        if (c.pages == 0) {
            // Past a bound the whole read fails with ReadLimitError; no partial list of pages is
            // returned.
            EXPECT_THROW(readDocument(*c.data, DocumentReader::General, c.limits), ReadLimitError) << c.name;
        } else {
            EXPECT_EQ(readDocument(*c.data, DocumentReader::General, c.limits).size(), c.pages) << c.name;
        }
    }
}

TEST(DocumentReading, LargePdfPagesRenderAtALowerResolutionWithinTheRenderBound)
{
    // 100 x 100 inches: 900 million pixels at 300 dpi.
    ReadLimits limits = ReadLimits::download();
    // 7200 points is 100 inches, or 30000 x 30000 pixels at 300 dpi, so the renderer must lower
    // the resolution to fit renderPixels.
    const std::vector<PagePtr> pages = readPdfDocument(vectorPages(1, QSizeF(7200, 7200)), limits);
    ASSERT_EQ(pages.size(), 1u);
    const double pixels = double(pages[0]->width()) * pages[0]->height();
    EXPECT_LE(pixels, limits.renderPixels * 1.001);
    EXPECT_GT(pixels, limits.renderPixels * 0.99);
    // A square page of renderPixels pixels is sqrt(renderPixels) pixels wide over 100 inches; for
    // example, 100 million pixels would give 10000 pixels and 100 dpi.
    EXPECT_NEAR(pages[0]->dpiX(), std::sqrt(limits.renderPixels) / 100, 1);
}

TEST(DocumentReading, DownloadsReadOnlyImageFormatsThatReferToNoOtherFile)
{
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.png"));
    ASSERT_TRUE(colourQuadrants(16, 16).save(secret));
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                            "width=\"16\" height=\"16\"><image xlink:href=\"" + secret.toStdString()
                            + "\" width=\"16\" height=\"16\"/></svg>";
    // The SVG pulls in a local file by its path; with download limits the read must throw, so that
    // file's pixels never reach a page.
    EXPECT_THROW(readDocument(svg, DocumentReader::General, ReadLimits::download()), std::runtime_error);
    const QByteArray xpm = encoded(colourQuadrants(8, 8), "XPM");
    // XPM is checked only when this Qt build can write it; otherwise encoded returns an empty
    // array.
    if (!xpm.isEmpty())
        EXPECT_THROW(readDocument(std::string_view(xpm.constData(), std::size_t(xpm.size())), DocumentReader::General,
                                  ReadLimits::download()),
                     std::runtime_error);
    // Formats made only of their own pixel data still read as one page each under the download
    // limits.
    for (const char* format : {"PNG", "JPEG", "BMP", "PPM"}) {
        const QByteArray bytes = encoded(colourQuadrants(8, 8), format);
        EXPECT_EQ(readDocument(std::string_view(bytes.constData(), std::size_t(bytes.size())), DocumentReader::General,
                               ReadLimits::download()).size(), 1u) << format;
    }
}

TEST(DocumentReading, ImagesWithTransparencyLieOnWhitePaper)
{
    QImage argb(10, 10, QImage::Format_ARGB32);
    argb.fill(Qt::transparent);
    argb.setPixelColor(5, 5, Qt::blue);
    // Transparent pixels become white, and opaque pixels keep their colour.
    const PagePtr page = pageFromImage(argb);
    EXPECT_EQ(page->image().pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(page->image().pixelColor(5, 5), QColor(Qt::blue));
}

// ---- Saving ----

class Saving : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder, removed at the end, and three pages of different
    // kinds and resolutions.
    QTemporaryDir dir;
    std::vector<PagePtr> three{Page::create(colourQuadrants(40, 50), 100, 100),
                               Page::create(greyHalves(41, 51), 150, 150),
                               Page::create(monoHalves(42, 52, 0), 200, 200)};
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Lists hidden *.part files, the unfinished files a save may leave behind; the tests expect
    // none to remain.
    QStringList leftovers() const { return QDir(dir.path()).entryList(QStringList{QStringLiteral("*.part")}, QDir::Hidden | QDir::Files); }
};

TEST_F(Saving, FormatFollowsTheExtension)
{
    // Unlike URLs, file extensions are matched in any case; jpg and png give Nothing, and unknown
    // or missing extensions take the last format, with None becoming Tiff.
    const std::vector<std::tuple<const char*, DocumentFormat, SaveFormat>> cases{
        {"a.tif", DocumentFormat::None, SaveFormat::Tiff},
        {"a.TIFF", DocumentFormat::Pdf, SaveFormat::Tiff},
        {"a.Pdf", DocumentFormat::Tiff, SaveFormat::Pdf},
        {"a.jpg", DocumentFormat::Pdf, SaveFormat::Nothing},
        {"a.png", DocumentFormat::None, SaveFormat::Nothing},
        {"a.xyz", DocumentFormat::Pdf, SaveFormat::Pdf},
        {"a.xyz", DocumentFormat::Tiff, SaveFormat::Tiff},
        {"a.xyz", DocumentFormat::None, SaveFormat::Tiff},
        {"noextension", DocumentFormat::Pdf, SaveFormat::Pdf},
    };
    for (const auto& [name, last, format] : cases)
        EXPECT_EQ(saveFormatForPath(QString::fromUtf8(name), last), format) << name << " " << int(last);
}

TEST_F(Saving, ThreePagesToTiffInOrderInANewFolderChain)
{
    const QString target = path("x/y/z/all.tiff");
    // None of x, y or z exist beforehand; the save must create the whole chain.
    ASSERT_TRUE(saveDocumentFile(three, target, DocumentFormat::None));
    const std::vector<PagePtr> back = readDocumentFile(target, DocumentFormat::Tiff);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i]->image().size(), three[i]->image().size());
        EXPECT_EQ(back[i]->dpiX(), three[i]->dpiX());
    }
    // tiffinfo prints one "Image Width" line per directory, so "3" confirms three pages in a
    // single file.
    EXPECT_EQ(runTool("tiffinfo " + QFile::encodeName(target).toStdString() + " 2>/dev/null | grep -c 'Image Width'").out,
              "3\n");
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(Saving, UnknownExtensionTakesTheLastDocumentsFormat)
{
    ASSERT_TRUE(saveDocumentFile(three, path("scan.data"), DocumentFormat::Pdf));
    EXPECT_EQ(readAll(path("scan.data")).substr(0, 5), "%PDF-");
    ASSERT_TRUE(saveDocumentFile(three, path("scan2.data"), DocumentFormat::None));
    // "II" is the little-endian TIFF byte-order mark, showing that None defaulted to TIFF.
    EXPECT_EQ(readAll(path("scan2.data")).substr(0, 2), "II");
}

TEST_F(Saving, SingleImageExtensionsAndAnEmptyPathWriteNothing)
{
    // A single-image extension counts as a successful save, yet no file is written.
    EXPECT_TRUE(saveDocumentFile(three, path("page.jpg"), DocumentFormat::Pdf));
    EXPECT_FALSE(QFile::exists(path("page.jpg")));
    // Not even the missing folders are created when nothing is written.
    EXPECT_TRUE(saveDocumentFile(three, path("new/folders/page.png"), DocumentFormat::Pdf));   // no folder either
    EXPECT_TRUE(saveDocumentFile(three, QString(), DocumentFormat::None));
    // The listing includes hidden entries, so no stray .part file or folder may exist either.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(Saving, AnEmptyListGivesAnEmptyFile)
{
    // An empty page list still produces a file, zero bytes long.
    ASSERT_TRUE(saveDocumentFile({}, path("none.pdf"), DocumentFormat::None));
    EXPECT_TRUE(QFile::exists(path("none.pdf")));
    EXPECT_EQ(QFileInfo(path("none.pdf")).size(), 0);
}

TEST_F(Saving, ReplacesAnOlderDocumentButNoOtherFile)
{
    // An older PDF and an older (empty) result are replaced.
    writeFile(path("old.pdf").toStdString(), writePdfDocument({three[0]}));
    ::chmod(QFile::encodeName(path("old.pdf")).constData(), 0640);
    ASSERT_TRUE(saveDocumentFile(three, path("old.pdf"), DocumentFormat::None));
    EXPECT_EQ(readDocumentFile(path("old.pdf"), DocumentFormat::Pdf).size(), 3u);
    EXPECT_EQ(QFileInfo(path("old.pdf")).permissions() & QFile::ReadGroup, QFile::ReadGroup);

    // A letter named like a document, a program, a folder: refused, and they stay as they were.
    writeFile(path("letter.pdf").toStdString(), "Dear friend,\n");
    writeFile(path("tool.tiff").toStdString(), "\x7f" "ELF......");
    QDir(dir.path()).mkdir(QStringLiteral("folder.tif"));
    // Files whose contents are not a document, and a folder, are refused even when their names end
    // in a document extension.
    EXPECT_FALSE(saveDocumentFile(three, path("letter.pdf"), DocumentFormat::None));
    EXPECT_FALSE(saveDocumentFile(three, path("tool.tiff"), DocumentFormat::None));
    EXPECT_FALSE(saveDocumentFile(three, path("folder.tif"), DocumentFormat::None));
    EXPECT_EQ(readAll(path("letter.pdf")), "Dear friend,\n");
    EXPECT_EQ(readAll(path("tool.tiff")), "\x7f" "ELF......");
    EXPECT_TRUE(QFileInfo(path("folder.tif")).isDir());

    // A link is not followed: the file it points to stays.
    writeFile(path("target.txt").toStdString(), "keep me");
    // link.pdf is a symbolic link to target.txt; the save refuses it instead of writing through
    // it.
    ASSERT_TRUE(QFile::link(path("target.txt"), path("link.pdf")));
    EXPECT_FALSE(saveDocumentFile(three, path("link.pdf"), DocumentFormat::None));
    EXPECT_EQ(readAll(path("target.txt")), "keep me");
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(Saving, AFailedWriteKeepsTheOldDocument)
{
    const std::string old = writePdfDocument({three[0]});
    writeFile(path("kept.pdf").toStdString(), old);
    // A page whose pixels cannot be encoded fails the write half way.
    const std::vector<PagePtr> broken{three[0], nullptr};
    // The nullptr page makes the write fail midway; the old file must stay byte for byte, with no
    // .part file left.
    EXPECT_FALSE(saveDocumentFile(broken, path("kept.pdf"), DocumentFormat::None));
    EXPECT_EQ(readAll(path("kept.pdf")), old);
    EXPECT_TRUE(leftovers().isEmpty());
    // The folders made for a save that then fails go again.
    EXPECT_FALSE(saveDocumentFile(broken, path("made/for/it.tif"), DocumentFormat::None));
    // Folders created for a save that then fails are removed again, up to the first one that
    // already existed.
    EXPECT_FALSE(QFileInfo::exists(path("made")));

    // A folder that cannot be made (a file stands in its way).
    writeFile(path("plain").toStdString(), "x");
    EXPECT_FALSE(saveDocumentFile(three, path("plain/sub/a.pdf"), DocumentFormat::None));
    EXPECT_EQ(readAll(path("plain")), "x");
}

} // namespace
} // namespace tavimo

int main(int argc, char** argv)
{
    // Must be set before QGuiApplication is constructed, so that it needs no display;
    // QGuiApplication itself is needed for QPdfWriter, QPainter and the image plugins.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
