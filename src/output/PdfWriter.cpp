#include "output/PdfWriter.h"

#include "output/CcittFax.h"
#include "output/JpegEncoder.h"
#include "output/MonoImage.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

#include <zlib.h>

namespace tavimo {
namespace {

using Bytes = std::shared_ptr<const std::string>;

enum class StreamKind { Dct, Ccitt, Flate };

// One page's image, encoded before the document is put together (Flate is deflated in place).
struct PageImage {
    QImage image;    // one of the three page formats
    PixelKind pixels;
    StreamKind kind;
    Bytes encoded;   // Dct and Ccitt
};

PixelKind pixelKind(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Mono: return PixelKind::BlackWhite;
    case QImage::Format_Grayscale8: return PixelKind::Gray;
    default: return PixelKind::Color;
    }
}

PageImage encodePageImage(const Page& page)
{
    PageImage img;
    img.image = Page::normalized(page.image());
    if (img.image.isNull() || img.image.width() <= 0 || img.image.height() <= 0)
        throw std::runtime_error("PDF: empty page");
    img.pixels = pixelKind(img.image);
    if (page.output().pdf == PdfCompression::Lossless) {
        img.kind = StreamKind::Flate;
    } else if (img.pixels == PixelKind::BlackWhite) {
        img.kind = StreamKind::Ccitt;
        img.encoded = std::make_shared<const std::string>(encodeCcittGroup3TwoD(img.image));
    } else {
        img.kind = StreamKind::Dct;
        img.encoded = page.cache().get(Page::PdfJpegStream, [&img] {
            JpegSettings settings;
            settings.quality = kPdfJpegQuality;
            settings.threeComponents = false;   // grey stays one component in a PDF
            return encodeJpeg(img.image, settings);
        });
    }
    return img;
}

class Document {
public:
    explicit Document(std::size_t objectCount) : m_offsets(objectCount + 1, 0) {}

    std::string& text() { return m_text; }

    void beginObject(int number)
    {
        m_offsets[std::size_t(number)] = m_text.size();
        m_text += std::to_string(number);
        m_text += " 0 obj\n";
    }
    void endObject() { m_text += "endobj\n"; }

    void object(int number, const std::string& body)
    {
        beginObject(number);
        m_text += body;
        m_text += "\nendobj\n";
    }

    void finish(int rootObject, int infoObject)
    {
        const std::size_t xref = m_text.size();
        m_text += "xref\n0 " + std::to_string(m_offsets.size()) + "\n";
        m_text += "0000000000 65535 f \n";
        char entry[32];
        for (std::size_t i = 1; i < m_offsets.size(); ++i) {
            std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(m_offsets[i]));
            m_text += entry;
        }
        m_text += "trailer\n<< /Size " + std::to_string(m_offsets.size()) + " /Root " + std::to_string(rootObject)
                  + " 0 R /Info " + std::to_string(infoObject) + " 0 R >>\nstartxref\n" + std::to_string(xref)
                  + "\n%%EOF\n";
    }

private:
    std::string m_text;
    std::vector<std::size_t> m_offsets;
};

// Deflates the bitmap's rows (without their padding) onto the end of out; returns the length.
std::size_t appendFlate(std::string& out, const QImage& image)
{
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
    const std::size_t start = out.size();
    const std::size_t bound = deflateBound(&zs, uLong(total)) + 64;
    if (bound > std::numeric_limits<uInt>::max()) {
        deflateEnd(&zs);
        throw std::runtime_error("PDF: page too large");
    }
    try {
        out.resize(start + bound);
    } catch (...) {
        deflateEnd(&zs);
        throw;
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + start);
    zs.avail_out = uInt(bound);
    int rc = Z_OK;
    for (int y = 0; y < image.height() && rc == Z_OK; ++y) {
        zs.next_in = const_cast<Bytef*>(image.constScanLine(y));   // zlib only reads input
        zs.avail_in = uInt(rowBytes);
        rc = deflate(&zs, y + 1 == image.height() ? Z_FINISH : Z_NO_FLUSH);
    }
    const std::size_t produced = bound - zs.avail_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("PDF: zlib compression failed");
    out.resize(start + produced);
    return produced;
}

std::string imageDictionary(const PageImage& img, int lengthObject)
{
    const QImage& image = img.image;
    std::string d = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width()) + " /Height "
                    + std::to_string(image.height());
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
        d += " /Filter /CCITTFaxDecode /DecodeParms << /K 1 /Columns " + std::to_string(image.width()) + " /Rows "
             + std::to_string(image.height()) + " /EndOfLine true /EncodedByteAlign false /BlackIs1 false >>";
        break;
    case StreamKind::Flate:
        d += " /Filter /FlateDecode";
        if (img.pixels == PixelKind::BlackWhite && monoWhiteIndex(image) == 0)
            d += " /Decode [1 0]";
        break;
    }
    d += " /Length " + std::to_string(lengthObject) + " 0 R >>";
    return d;
}

} // namespace

std::string writePdfDocument(const std::vector<PagePtr>& pages)
{
    if (pages.empty())
        return {};
    for (const PagePtr& p : pages)
        if (!p)
            throw std::runtime_error("PDF: missing page");

    std::vector<PageImage> images;
    images.reserve(pages.size());
    std::size_t expected = 4096;
    for (const PagePtr& p : pages) {
        images.push_back(encodePageImage(*p));
        expected += 1024 + (images.back().encoded ? images.back().encoded->size() : 0);
    }

    // Objects: 1 catalog, 2 page tree, then per page: page, contents, image, image length; last: info.
    const int n = int(pages.size());
    auto pageObject = [](int i) { return 3 + 4 * i; };
    const int infoObject = 3 + 4 * n;
    Document doc{std::size_t(infoObject)};
    std::string& out = doc.text();
    out.reserve(expected);
    out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

    doc.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; ++i)
        kids += (i ? " " : "") + std::to_string(pageObject(i)) + " 0 R";
    doc.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");

    const std::string size = std::to_string(kPdfPageWidth) + " " + std::to_string(kPdfPageHeight);
    const std::string contents = "q\n" + std::to_string(kPdfPageWidth) + " 0 0 " + std::to_string(kPdfPageHeight)
                                 + " 0 0 cm\n/Im0 Do\nQ\n";
    for (int i = 0; i < n; ++i) {
        const int page = pageObject(i);
        const int content = page + 1, image = page + 2, length = page + 3;
        doc.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size + "] /Resources << /XObject << /Im0 "
                             + std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
        doc.object(content, "<< /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents
                                + "endstream");

        const PageImage& img = images[std::size_t(i)];
        doc.beginObject(image);
        out += imageDictionary(img, length);
        out += "\nstream\n";
        std::size_t streamLength = 0;
        if (img.kind == StreamKind::Flate) {
            streamLength = appendFlate(out, img.image);
        } else {
            out += *img.encoded;
            streamLength = img.encoded->size();
        }
        out += "\nendstream\n";
        doc.endObject();
        doc.object(length, std::to_string(streamLength));
    }
    doc.object(infoObject, "<< /Producer (tavimo) >>");
    doc.finish(1, infoObject);
    return std::move(out);
}

} // namespace tavimo
