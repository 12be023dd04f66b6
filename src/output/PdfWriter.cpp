/*
 * Writes a PDF of the pages into a ByteSink. writePdf fixes every object number up front and
 * writes the catalog and page tree first. It then writes each page's four objects as
 * orderedPipeline hands over the PageImage that encodePageImage made, up to kPagesAhead pages
 * ahead. The info, font and PDF/A objects come last. Document::beginObject records each object's
 * offset, and Document::finish turns those offsets into a cross-reference table or stream. The
 * options used by writePdfDocument and writePdfDocumentFile live in a mutex-guarded global.
 */
#include "output/PdfWriter.h"

#include "output/ByteSink.h"
#include "output/FileSink.h"
#include "output/MonoImage.h"
#include "output/OutputLog.h"
#include "output/ParallelWork.h"
#include "output/PdfArchive.h"
#include "output/PdfForm.h"
#include "output/PdfTextLayer.h"
#include "page/PageText.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

#include <zlib.h>

namespace tavimo {
namespace {

using Bytes = std::shared_ptr<const std::string>;

// Dct is JPEG data, Ccitt is fax data, and Flate is deflated raw samples.
enum class StreamKind { Dct, Ccitt, Flate };

// One page's image stream, made (or taken from the page's cache) before it is written.
struct PageImage {
    int width = 0;
    int height = 0;
    PixelKind pixels = PixelKind::Color;
    // The colour-table index of white in a 1-bit bitmap. It is read only for Flate streams, where
    // 0 adds a Decode array.
    int whiteIndex = 1;   // 1-bit pages
    StreamKind kind = StreamKind::Flate;
    // Held by a shared pointer, the form in which pagePdfForm returns it.
    Bytes encoded;
    std::string textLayer;   // content stream operators, with the text option
};

std::string deflateRows(const QImage& image);

// The page's text layer; a page whose text cannot be recognised keeps its image alone.
std::string textLayerOf(const Page& page, const PdfOptions& options)
{
    // Only std::runtime_error is caught; any other exception ends the whole document. The page's
    // pixel size is the image size, so word boxes scale onto the full page.
    try {
        const auto text = pageText(page, options.textLanguages);
        return pdfTextLayerContent(*text, page.width(), page.height(), kPdfPageWidth, kPdfPageHeight);
    } catch (const std::runtime_error& e) {
        qCWarning(lcOutput) << "a page of the PDF has no text layer:" << e.what();
        return {};
    }
}

PageImage encodePageImage(const Page& page, const PdfOptions& options)
{
    PageImage img;
    // The text layer is made before the size checks below.
    if (options.text)
        img.textLayer = textLayerOf(page, options);
    img.width = page.width();
    img.height = page.height();
    img.pixels = page.kind();
    if (img.width <= 0 || img.height <= 0)
        throw std::runtime_error("PDF: empty page");
    // A Lossless page has its rows deflated here. Otherwise the page form's stream is taken: CCITT
    // for 1-bit pages, DCT for colour and grey.
    if (page.output().pdf == PdfCompression::Lossless) {
        const QImage image = page.image();
        if (image.isNull())
            throw std::runtime_error("PDF: empty page");
        img.kind = StreamKind::Flate;
        if (img.pixels == PixelKind::BlackWhite)
            img.whiteIndex = monoWhiteIndex(image);
        img.encoded = std::make_shared<const std::string>(deflateRows(image));
    } else {
        img.kind = img.pixels == PixelKind::BlackWhite ? StreamKind::Ccitt : StreamKind::Dct;
        img.encoded = pagePdfForm(page);
    }
    return img;
}

// Writes objects through the sink and records the byte offset of each object number. Index 0 is
// the free entry and is never set, and numbers above objectCount are out of range.
class Document {
public:
    Document(ByteSink& sink, std::size_t objectCount) : m_sink(sink), m_offsets(objectCount + 1, 0) {}

    void write(std::string_view bytes) { m_sink.write(bytes); }

    void beginObject(int number)
    {
        // The offset is taken before the "N 0 obj" header, which is where a cross-reference entry
        // must point.
        m_offsets[std::size_t(number)] = m_sink.written();
        write(std::to_string(number) + " 0 obj\n");
    }
    void endObject() { write("endobj\n"); }

    void object(int number, const std::string& body)
    {
        beginObject(number);
        write(body);
        write("\nendobj\n");
    }

    // A document too large for a cross-reference table ends with a stream in its place (PDF 1.5);
    // newerRoot, when given, is the catalog written anew before it to state that version.
    void finish(const std::string& newerRoot, int infoObject, const std::string& id, std::uint64_t tableLimit)
    {
        const std::string trailer = " /Root 1 0 R /Info " + std::to_string(infoObject) + " 0 R"
                                    + (id.empty() ? "" : " /ID [<" + id + "> <" + id + ">]");
        // If any object starts at or past the limit, the ten-digit table cannot hold it, so a
        // stream is written instead.
        if (std::any_of(m_offsets.begin() + 1, m_offsets.end(), [&](std::size_t o) { return o >= tableLimit; })) {
            finishWithStream(newerRoot, trailer);
            return;
        }
        const std::size_t xref = m_sink.written();
        // One subsection from object 0. Each entry is exactly 20 bytes: ten digits, space, five
        // digits, space, type letter, space, newline.
        std::string text = "xref\n0 " + std::to_string(m_offsets.size()) + "\n";
        text += "0000000000 65535 f \n";
        char entry[32];
        for (std::size_t i = 1; i < m_offsets.size(); ++i) {
            std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(m_offsets[i]));
            text += entry;
        }
        text += "trailer\n<< /Size " + std::to_string(m_offsets.size()) + trailer + " >>\nstartxref\n"
                + std::to_string(xref) + "\n%%EOF\n";
        write(text);
    }

private:
    // The table's entries hold ten digits (offsets up to 10^10 bytes); a cross-reference stream
    // holds 64-bit offsets.
    void finishWithStream(const std::string& newerRoot, const std::string& trailer)
    {
        // Writing object 1 again moves its recorded offset to this later copy. The cross-reference
        // then points at the catalog that carries /Version, and the first copy is left
        // unreferenced.
        if (!newerRoot.empty())
            object(1, newerRoot);
        // The stream takes the next number and records its own offset, so it lists itself and
        // /Size counts it.
        const std::size_t self = m_offsets.size();
        m_offsets.push_back(m_sink.written());
        std::string entries;
        auto field = [&](std::uint64_t value, int bytes) {
            for (int b = bytes - 1; b >= 0; --b)
                entries += char((value >> (8 * b)) & 0xFF);
        };
        // Entry widths follow /W [1 8 2]. Object 0 is free (type 0) with generation 65535. Every
        // other object is type 1, with an 8-byte big-endian offset and generation 0, making 11
        // bytes per entry.
        field(0, 1), field(0, 8), field(65535, 2);
        for (std::size_t i = 1; i < m_offsets.size(); ++i)
            field(1, 1), field(m_offsets[i], 8), field(0, 2);
        write(std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(m_offsets.size())
              + " /W [1 8 2]" + trailer + " /Length " + std::to_string(entries.size()) + " >>\nstream\n");
        write(entries);
        // startxref gives the offset of the cross-reference stream object itself.
        write("\nendstream\nendobj\nstartxref\n" + std::to_string(m_offsets[self]) + "\n%%EOF\n");
    }

    ByteSink& m_sink;
    std::vector<std::size_t> m_offsets;
};

// Deflates the bitmap's rows (without their padding).
std::string deflateRows(const QImage& image)
{
    // Bytes per row without QImage's scan-line padding: packed bits for Mono, one byte per pixel
    // for grey, three for any other format.
    std::size_t rowBytes = 0;
    switch (image.format()) {
    case QImage::Format_Mono: rowBytes = std::size_t(monoRowBytes(image)); break;
    case QImage::Format_Grayscale8: rowBytes = std::size_t(image.width()); break;
    default: rowBytes = std::size_t(image.width()) * 3; break;
    }
    const std::size_t total = rowBytes * std::size_t(image.height());

    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("PDF: zlib init failed");
    std::string out;
    // The whole output buffer is allocated once, with a margin, so deflate never runs out of room.
    // It must fit uInt because avail_out is a uInt.
    const std::size_t bound = deflateBound(&zs, uLong(total)) + 64;
    if (bound > std::numeric_limits<uInt>::max()) {
        deflateEnd(&zs);
        throw std::runtime_error("PDF: page too large");
    }
    // The zlib state is freed before the allocation failure propagates.
    try {
        out.resize(bound);
    } catch (const std::bad_alloc&) {
        deflateEnd(&zs);
        throw;
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(bound);
    int rc = Z_OK;
    // Feeds one row at a time and finishes on the last row. The loop stops at the first result
    // other than Z_OK, and a successful finish returns Z_STREAM_END.
    for (int y = 0; y < image.height() && rc == Z_OK; ++y) {
        zs.next_in = const_cast<Bytef*>(image.constScanLine(y));   // zlib only reads input
        zs.avail_in = uInt(rowBytes);
        rc = deflate(&zs, y + 1 == image.height() ? Z_FINISH : Z_NO_FLUSH);
    }
    const std::size_t produced = bound - zs.avail_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("PDF: zlib compression failed");
    out.resize(produced);
    out.shrink_to_fit();
    return out;
}

// /Length is an indirect reference because the length object is written after the stream.
std::string imageDictionary(const PageImage& img, int lengthObject)
{
    std::string d = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(img.width) + " /Height "
                    + std::to_string(img.height);
    switch (img.pixels) {
    case PixelKind::Color: d += " /ColorSpace /DeviceRGB /BitsPerComponent 8"; break;
    case PixelKind::Gray: d += " /ColorSpace /DeviceGray /BitsPerComponent 8"; break;
    case PixelKind::BlackWhite: d += " /ColorSpace /DeviceGray /BitsPerComponent 1"; break;
    }
    switch (img.kind) {
    case StreamKind::Dct:
        d += " /Filter /DCTDecode";
        break;
    case StreamKind::Ccitt:
        // the fax data codes black as 1 bits; decoded, black is 0 as DeviceGray wants
        d += " /Filter /CCITTFaxDecode /DecodeParms << /K 1 /Columns " + std::to_string(img.width) + " /Rows "
             + std::to_string(img.height) + " /EndOfLine true /EncodedByteAlign false /BlackIs1 false >>";
        break;
    case StreamKind::Flate:
        d += " /Filter /FlateDecode";
        // When white is index 0, the Decode array inverts the samples so that DeviceGray shows 0
        // bits as white.
        if (img.pixels == PixelKind::BlackWhite && img.whiteIndex == 0)
            d += " /Decode [1 0]";
        break;
    }
    d += " /Length " + std::to_string(lengthObject) + " 0 R >>";
    return d;
}

// Pages whose image streams are being made ahead of the one being written.
constexpr std::size_t kPagesAhead = 3;

// A new document's identifier: 16 random bytes in hex.
std::string documentId()
{
    // Each byte is the low 8 bits of a fresh random_device draw.
    std::random_device random;
    static const char digits[] = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        const unsigned byte = random() & 0xFF;
        id += digits[byte >> 4];
        id += digits[byte & 0xF];
    }
    return id;
}

void writePdf(const std::vector<PagePtr>& pages, ByteSink& sink, const PdfOptions& options)
{
    // Missing pages are rejected before any byte reaches the sink.
    for (const PagePtr& p : pages)
        if (!p)
            throw std::runtime_error("PDF: missing page");

    // Objects: 1 catalog, 2 page tree, then per page: page, contents, image, image length; then
    // info; then with the text layer its font's objects; then with PDF/A the metadata, the
    // output intent and its profile.
    const int n = int(pages.size());
    // For 2 pages, the pages are objects 3 and 7, with contents 4 and 8, images 5 and 9, and
    // lengths 6 and 10, and info is 11. With text, the font takes 12 to 17. With PDF/A, objects
    // 18, 19 and 20 follow. Without either option, lastObject is 11.
    auto pageObject = [](int i) { return 3 + 4 * i; };
    const int infoObject = 3 + 4 * n;
    const int fontObject = infoObject + 1;
    const int metadataObject = fontObject + (options.text ? kPdfTextFontObjectCount : 0);
    const int lastObject = options.pdfA ? metadataObject + 2 : metadataObject - 1;
    Document doc{sink, std::size_t(lastObject)};
    // The second line is a comment of bytes above 127, marking the file as binary.
    doc.write(options.pdfA ? "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" : "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");

    if (options.pdfA)
        doc.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata " + std::to_string(metadataObject)
                          + " 0 R /OutputIntents [" + std::to_string(metadataObject + 1) + " 0 R] >>");
    else
        doc.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; ++i)
        kids += (i ? " " : "") + std::to_string(pageObject(i)) + " 0 R";
    doc.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");

    const std::string size = std::to_string(kPdfPageWidth) + " " + std::to_string(kPdfPageHeight);
    // The cm operator scales the image's unit square to the whole page. This prefix is the same
    // for every page.
    const std::string contents = "q\n" + std::to_string(kPdfPageWidth) + " 0 0 " + std::to_string(kPdfPageHeight)
                                 + " 0 0 cm\n/Im0 Do\nQ\n";
    orderedPipeline<PageImage>(
        pages.size(), kPagesAhead, [&](std::size_t i) { return encodePageImage(*pages[i], options); },
        [&](std::size_t index, PageImage& img) {
            const int i = int(index);
            const int page = pageObject(i);
            // Every object number is derived from the page index alone, so no page depends on
            // another page's bytes.
            const int content = page + 1, image = page + 2, length = page + 3;
            const std::string fonts = options.text ? std::string(" /Font << ") + kPdfTextFontName + " "
                                                         + std::to_string(fontObject) + " 0 R >>"
                                                   : std::string();
            doc.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size
                                 + "] /Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >>" + fonts
                                 + " >> /Contents " + std::to_string(content) + " 0 R >>");
            // The text layer follows Q, outside the image's transform, so its coordinates are in
            // page points.
            const std::string pageContents = contents + img.textLayer;
            doc.object(content, "<< /Length " + std::to_string(pageContents.size()) + " >>\nstream\n"
                                    + pageContents + "endstream");
            // The image is written in pieces, so the encoded bytes go straight to the sink. Its
            // length object follows once the stream is written.
            doc.beginObject(image);
            doc.write(imageDictionary(img, length));
            doc.write("\nstream\n");
            doc.write(*img.encoded);
            doc.write("\nendstream\n");
            doc.endObject();
            doc.object(length, std::to_string(img.encoded->size()));
        });
    doc.object(infoObject, "<< /Producer (tavimo) >>");
    if (options.text) {
        // The font objects take the numbers reserved from fontObject, in the order
        // pdfTextFontObjects returns them.
        const std::vector<std::string> font = pdfTextFontObjects(fontObject);
        for (std::size_t i = 0; i < font.size(); ++i)
            doc.object(fontObject + int(i), font[i]);
    }
    if (options.pdfA) {
        doc.object(metadataObject, pdfArchiveMetadataObject("tavimo"));
        doc.object(metadataObject + 1, pdfArchiveOutputIntent(metadataObject + 2));
        doc.object(metadataObject + 2, pdfArchiveProfileObject());
    }
    // PDF/A's header says 1.7 already.
    const std::string newerCatalog = options.pdfA ? std::string() : "<< /Type /Catalog /Version /1.5 /Pages 2 0 R >>";
    // Only PDF/A documents get an ID; an empty string leaves /ID out of the trailer.
    doc.finish(newerCatalog, infoObject, options.pdfA ? documentId() : std::string(), options.crossReferenceTableLimit);
}

std::mutex g_optionsMutex;
PdfOptions g_options;

} // namespace

void setDocumentPdfOptions(const PdfOptions& options)
{
    std::lock_guard lock(g_optionsMutex);
    g_options = options;
}

PdfOptions documentPdfOptions()
{
    std::lock_guard lock(g_optionsMutex);
    // Returns a copy taken under the lock.
    return g_options;
}

std::string writePdfDocument(const std::vector<PagePtr>& pages)
{
    return writePdfDocumentWith(pages, documentPdfOptions());
}

std::string writePdfDocumentWith(const std::vector<PagePtr>& pages, const PdfOptions& options)
{
    // An empty list gives an empty string with no header.
    if (pages.empty())
        return {};
    StringSink sink;
    writePdf(pages, sink, options);
    return std::move(sink.text());
}

void writePdfDocumentFile(const std::vector<PagePtr>& pages, const std::string& path)
{
    writePdfDocumentFileWith(pages, path, documentPdfOptions());
}

void writePdfDocumentFileWith(const std::vector<PagePtr>& pages, const std::string& path, const PdfOptions& options)
{
    FileSink sink(path);
    // An empty list still creates the file, with no bytes.
    if (!pages.empty())
        writePdf(pages, sink, options);
    sink.close();
}

} // namespace tavimo
