/*
 * Checks the invisible text layer written into PDF documents. The sample pages are written with
 * their recognised text, then read back through runTool with pdftotext, pdftoppm, pdfimages,
 * pdffonts and qpdf. Extracted text and word boxes are compared with what TextPages.h drew. The
 * fixture writes each document into a temporary directory that lasts for one test. Other cases
 * check that the layer leaves rendered pixels and image streams unchanged, that switching it off
 * gives the plain document's exact bytes, the archive form's identification and sRGB profile, and
 * that writing recognises only pages whose text is not yet cached.
 */
#include "output/PdfWriter.h"

#include "OutputTestSupport.h"
#include "SamplePages.h"
#include "output/PagePipeline.h"
#include "output/PdfArchive.h"
#include "page/PageText.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <set>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavimo {
namespace {

using test::characterErrorRate;
using test::runTool;

// Positional fields: layer on, recognition languages, and the archive form, which the tests below
// see as a PDF 1.7 header with metadata and an output intent.
const PdfOptions kText{true, "chi_sim+eng", false};
const PdfOptions kTextArchive{true, "chi_sim+eng", true};

class PdfTextLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    std::string write(const char* name, const std::vector<PagePtr>& pages, const PdfOptions& options)
    {
        const std::string path = m_dir.filePath(name).toStdString();
        writePdfDocumentFileWith(pages, path, options);
        return path;
    }
    // English first and Chinese second, so pdftotext's pages 1 and 2 below are these samples.
    static std::vector<PagePtr> samples() { return {test::englishSample().page, test::chineseSample().page}; }
    QTemporaryDir m_dir;
};

TEST_F(PdfTextLayer, TextOfEachPageComesBackFromTheDocument)
{
    const std::string pdf = write("text.pdf", samples(), kText);
    struct Case {
        int page;
        const test::SamplePage& sample;
        double maxRate;
        bool ignoreSpaces;
    };
    // The samples are function-level statics, so these references stay valid and each page's text
    // is recognised once for all tests.
    for (const Case& c : {Case{1, test::englishSample(), 0.02, false}, Case{2, test::chineseSample(), 0.05, true}}) {
        SCOPED_TRACE(c.page);
        const auto r = runTool("pdftotext -enc UTF-8 -f " + std::to_string(c.page) + " -l " + std::to_string(c.page)
                               + " '" + pdf + "' -");
        ASSERT_EQ(r.exitCode, 0);
        const QString text = QString::fromStdString(r.out);
        // The reference is the drawn lines joined by newlines; simplified() inside
        // characterErrorRate turns newlines into single spaces, as it does pdftotext's line
        // breaks.
        EXPECT_LE(characterErrorRate(c.sample.drawn.lines.join('\n'), text, c.ignoreSpaces), c.maxRate) << r.out;
        // the words are separated: as many spaces as between the recognised words
        if (!c.ignoreSpaces) {
            // Both sides are simplified, so this counts single spaces between words and lines; a
            // layer that ran words together would show fewer.
            EXPECT_EQ(text.simplified().count(' '),
                      QString::fromStdString(pageText(*c.sample.page, kText.textLanguages)->plainText())
                          .simplified()
                          .count(' '));
        }
    }
}

TEST_F(PdfTextLayer, WordsLieOverTheirBoxes)
{
    const test::SamplePage& sample = test::englishSample();
    const std::string pdf = write("boxes.pdf", {sample.page}, kText);
    const auto r = runTool("pdftotext -bbox -enc UTF-8 '" + pdf + "' -");
    ASSERT_EQ(r.exitCode, 0);
    // Scales the PDF page coordinates pdftotext reports to page pixels, so its boxes can be set
    // against the drawn pixel boxes.
    const double sx = double(sample.page->width()) / kPdfPageWidth;
    const double sy = double(sample.page->height()) / kPdfPageHeight;
    static const QRegularExpression word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    int compared = 0;
    auto it = word.globalMatch(QString::fromStdString(r.out));
    while (it.hasNext()) {
        const auto m = it.next();
        const QString text = m.captured(5);
        for (const test::DrawnWord& drawn : sample.drawn.words) {
            const double left = m.captured(1).toDouble() * sx, right = m.captured(3).toDouble() * sx;
            const double top = m.captured(2).toDouble() * sy, bottom = m.captured(4).toDouble() * sy;
            // Repeated words such as "the" match several drawn words; the 40 px window keeps only
            // the drawn occurrence at the same place.
            if (drawn.text != text || std::abs(left - drawn.box.left()) > 40 || std::abs(top - drawn.box.top()) > 40)
                continue;
            SCOPED_TRACE(text.toStdString());
            ++compared;
            EXPECT_NEAR(left, drawn.box.left(), 5);
            // QRect::right() is the last pixel column, so the box's outer edge lies one further.
            EXPECT_NEAR(right, drawn.box.right() + 1, 5);
            // vertically each word fills its line: from the line's highest ink to its lowest
            const QRect line = sample.drawn.lineBoxes[std::size_t(drawn.line)];
            EXPECT_NEAR(top, line.top(), 5);
            EXPECT_NEAR(bottom, line.bottom() + 1, 5);
        }
    }
    // At least 90 % of the drawn words must be matched; the English page has 40 words, so 40 * 9 /
    // 10 = 36.
    EXPECT_GE(compared, int(sample.drawn.words.size()) * 9 / 10);
}

TEST_F(PdfTextLayer, PagesRenderTheSameWithAndWithoutIt)
{
    const std::vector<PagePtr> pages = samples();
    const std::string plain = write("plain.pdf", pages, {});
    const std::string text = write("text.pdf", pages, kText);
    const std::string archive = write("archive.pdf", pages, kTextArchive);
    auto render = [](const std::string& pdf) {
        const auto r = runTool("pdftoppm -r 60 -gray '" + pdf + "'");
        EXPECT_EQ(r.exitCode, 0);
        return r.out;
    };
    const std::string pixels = render(plain);
    // A failed or empty render would be equal in all three cases, so real output must exist before
    // the comparisons mean anything.
    ASSERT_GT(pixels.size(), 1000u);
    // Comparing with == inside EXPECT_TRUE reports a mismatch without printing the rendered binary
    // data.
    EXPECT_TRUE(render(text) == pixels);
    EXPECT_TRUE(render(archive) == pixels);
    // the image streams themselves are the same
    const auto listed = runTool("pdfimages -list '" + plain + "'").out;
    EXPECT_EQ(runTool("pdfimages -list '" + text + "'").out, listed);
}

TEST_F(PdfTextLayer, OffIsTheDocumentWithoutText)
{
    // a page that was recognised: its text must not leak into a document without the layer
    const std::vector<PagePtr> pages = {test::englishSample().page};
    // Recognising first leaves the text in the page's cache, where a writer could pick it up even
    // with the layer off.
    pageText(*pages[0], kText.textLanguages);
    const std::string plain = writePdfDocumentWith(pages, {});
    // A disabled layer with languages set must give the same bytes as default options.
    EXPECT_EQ(writePdfDocumentWith(pages, PdfOptions{false, "eng", false}), plain);
    EXPECT_EQ(documentPdfOptions(), PdfOptions{});
    EXPECT_EQ(writePdfDocument(pages), plain);
    EXPECT_EQ(plain.find("/Font"), std::string::npos);
    // rfind from position 0 is a starts-with test: the plain document begins with the PDF 1.4
    // header.
    EXPECT_EQ(plain.rfind("%PDF-1.4\n", 0), 0u);
    // the program-wide options reach the writer
    setDocumentPdfOptions(kText);
    EXPECT_NE(writePdfDocument(pages).find("/ToUnicode"), std::string::npos);
    setDocumentPdfOptions({});
    EXPECT_EQ(writePdfDocument(pages), plain);
}

TEST_F(PdfTextLayer, DocumentsPassTheStructureCheck)
{
    // Both option sets write to the same file name, each overwriting the previous document.
    for (const PdfOptions& options : {kText, kTextArchive}) {
        const std::string pdf = write("check.pdf", samples(), options);
        const auto r = runTool("qpdf --check '" + pdf + "' 2>&1");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;
        // the font is embedded, with the map back to Unicode
        const auto fonts = runTool("pdffonts '" + pdf + "'");
        // pdffonts columns in order: name, type, encoding, embedded yes, subset any, Unicode map
        // yes.
        static const QRegularExpression embedded(R"(GlyphLessFont\s+CID TrueType\s+Identity-H\s+yes\s+\S+\s+yes)");
        EXPECT_TRUE(embedded.match(QString::fromStdString(fonts.out)).hasMatch()) << fonts.out;
    }
}

TEST_F(PdfTextLayer, ArchiveDocumentsCarryTheirIdentification)
{
    const std::string pdf = write("archive.pdf", samples(), kTextArchive);
    const auto json = runTool("qpdf --json --json-key=qpdf '" + pdf + "'");
    ASSERT_EQ(json.exitCode, 0);
    const auto header = runTool("head -c 9 '" + pdf + "'");
    EXPECT_EQ(header.out, "%PDF-1.7\n");
    // the catalog names the metadata and the output intent; the trailer has an ID
    const auto catalog = runTool("qpdf --show-object=1 '" + pdf + "'").out;
    EXPECT_NE(catalog.find("/Metadata"), std::string::npos) << catalog;
    EXPECT_NE(catalog.find("/OutputIntents"), std::string::npos) << catalog;
    const auto trailer = runTool("qpdf --show-object=trailer '" + pdf + "'").out;
    EXPECT_NE(trailer.find("/ID ["), std::string::npos) << trailer;
    const auto metadata = runTool("qpdf --show-object=1 --filtered-stream-data '" + pdf
                                  + "' >/dev/null; qpdf --qdf --object-streams=disable '" + pdf + "' - | "
                                  + "grep -a -o 'pdfaid:[a-z]*>[^<]*'")
                              .out;
    EXPECT_NE(metadata.find("pdfaid:part>2"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("pdfaid:conformance>B"), std::string::npos) << metadata;
    // grep -c counts lines containing the intent's subtype; exactly one is expected.
    const auto intents = runTool("qpdf --qdf --object-streams=disable '" + pdf + "' - | grep -a -c GTS_PDFA1").out;
    EXPECT_EQ(intents, "1\n");
    // no encryption
    EXPECT_EQ(runTool("qpdf --is-encrypted '" + pdf + "'").exitCode, 2);
}

TEST(SrgbProfile, HeaderAndTagsAreWellFormed)
{
    const std::string& icc = srgbIccProfile();
    ASSERT_GE(icc.size(), 132u);
    auto u32 = [&icc](std::size_t at) {
        return (std::uint32_t(std::uint8_t(icc[at])) << 24) | (std::uint32_t(std::uint8_t(icc[at + 1])) << 16)
               | (std::uint32_t(std::uint8_t(icc[at + 2])) << 8) | std::uint32_t(std::uint8_t(icc[at + 3]));
    };
    // The first big-endian 32-bit word of the ICC header is the profile's total size; bytes 12 to
    // 23 hold device class, colour space and connection space, and byte 36 the acsp signature.
    EXPECT_EQ(u32(0), icc.size());
    EXPECT_EQ(icc.substr(12, 12), "mntrRGB XYZ ");
    EXPECT_EQ(icc.substr(36, 4), "acsp");
    // The tag count sits at byte 128, followed by 12-byte entries of signature, offset and size.
    const std::uint32_t tags = u32(128);
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t entry = 132 + 12 * i;
        const std::uint32_t offset = u32(entry + 4), size = u32(entry + 8);
        names.insert(icc.substr(entry, 4));
        EXPECT_EQ(offset % 4, 0u);
        // Each tag's data must start on a 4-byte boundary and end inside the profile.
        EXPECT_LE(offset + size, icc.size());
    }
    for (const char* required : {"desc", "cprt", "wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"})
        EXPECT_TRUE(names.count(required)) << required;
}

} // namespace
} // namespace tavimo

namespace tavimo {
namespace {

// The pipeline recognises a page after its forms; a document then finds the text made and
// recognises only the pages still missing it.
TEST(PdfTextLayerPages, ADocumentRecognisesOnlyThePagesStillMissing)
{
    const QImage drawn = test::englishPage().image;
    const PagePtr prepared = Page::create(drawn, test::kTextDpi, test::kTextDpi);
    // A second page with the same pixels in its own image buffer, never sent through the pipeline.
    const PagePtr missing = Page::create(drawn.mirrored(false, false).copy(), test::kTextDpi, test::kTextDpi);
    PagePipeline::prepare(prepared);
    PagePipeline::prepareText(prepared, "eng");
    // The pipeline works in the background; waiting here is needed before the prepared page's text
    // can be checked.
    PagePipeline::waitForDone();
    ASSERT_TRUE(hasPageText(*prepared, "eng"));
    EXPECT_FALSE(hasPageText(*missing, "eng"));
    // Counters taken before writing, so the differences below count only what writing the document
    // computes.
    const int preparedBefore = prepared->cache().computations();
    const int missingBefore = missing->cache().computations();

    const std::string pdf = writePdfDocumentWith({prepared, missing}, PdfOptions{true, "eng", false});
    EXPECT_EQ(prepared->cache().computations(), preparedBefore);   // nothing made again
    EXPECT_EQ(missing->cache().computations(), missingBefore + 1);  // its text (its image is Flate)
    EXPECT_TRUE(hasPageText(*missing, "eng"));
    // Expects one Tj text operation per recognised word on each of the two pages, which carry the
    // same pixels.
    EXPECT_EQ(test::countOf(pdf, " Tj\n"), 2 * int(pageText(*prepared, "eng")->words.size()));
}

} // namespace
} // namespace tavimo
