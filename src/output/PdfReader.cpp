/*
 * Turns PDF bytes into pages. qpdf parses the structure, and the pixels every page declares are
 * totalled against the PixelBudget before anything is decoded. A page whose content only draws one
 * upright image covering it gets that image decoded directly (DCT, CCITT, or plain, Flate or LZW
 * samples), keeping its resolution and turn; any other page, or one whose image fails to decode,
 * is rendered with Qt PDF at a bounded resolution. The Qt renderer is created only when a page
 * first needs it, and if qpdf cannot read the file at all, every page is rendered.
 */
#include "output/PdfReader.h"

#include "output/CcittFax.h"
#include "output/OutputLog.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QPdfDocument>
#include <QTransform>

// qpdf 11: PointerHolder is std::shared_ptr (no legacy helpers).
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tavimo {
namespace {

// renderDpi lowers the resolution until the longest rendered side stays within this many pixels.
constexpr double kMaxRenderSide = 30000;

// ---- Pages that are one image ----

using Matrix = std::array<double, 6>;   // a b c d e f, as PDF writes them

// Row-vector convention: a point mapped by the result is mapped by m and then by n, which is why
// cm multiplies its new matrix before the current one.
Matrix multiply(const Matrix& m, const Matrix& n)   // m then n
{
    // Example: m = 2 0 0 2 0 0 (scale) and n = 1 0 0 1 10 20 (move) give 2 0 0 2 10 20, so the
    // point (1, 1) goes to (12, 22).
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Reads a content stream that only saves and restores the state, sets the matrix and draws one
// XObject; anything else (text, paths, a second drawing) makes the page one to render.
class SingleDrawing : public QPDFObjectHandle::ParserCallbacks {
public:
    // Turns false at the first operator outside the allowed set or with unexpected operands; later
    // objects are then ignored.
    bool valid = true;
    std::optional<std::string> name;   // the XObject drawn
    Matrix at{1, 0, 0, 1, 0, 0};       // the matrix it was drawn with

    void handleObject(QPDFObjectHandle object) override
    {
        if (!valid)
            return;
        if (!object.isOperator()) {
            m_operands.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        // q or Q with operands, Q on an empty stack, cm without six numbers, and a second Do all
        // fall to the last branch.
        if (op == "q" && m_operands.empty()) {
            m_stack.push_back(m_ctm);
        } else if (op == "Q" && m_operands.empty() && !m_stack.empty()) {
            m_ctm = m_stack.back();
            m_stack.pop_back();
        } else if (op == "cm" && m_operands.size() == 6) {
            Matrix m;
            for (std::size_t i = 0; i < 6; ++i) {
                if (!m_operands[i].isNumber())
                    return invalid();
                m[i] = m_operands[i].getNumericValue();
            }
            // The new matrix applies before the current one: from identity, cm 612 0 0 792 0 0
            // gives 612 0 0 792 0 0, mapping the image's unit square to a 612 by 792 point area.
            m_ctm = multiply(m, m_ctm);
        } else if (op == "Do" && m_operands.size() == 1 && m_operands[0].isName() && !name) {
            name = m_operands[0].getName();
            at = m_ctm;
        } else {
            return invalid();
        }
        m_operands.clear();
    }
    void handleEOF() override
    {
        // Operands with no operator after them also make the drawing invalid.
        if (!m_operands.empty())
            invalid();
    }

private:
    void invalid() { valid = false; }
    std::vector<QPDFObjectHandle> m_operands;
    std::vector<Matrix> m_stack;
    Matrix m_ctm{1, 0, 0, 1, 0, 0};
};

// Collects a stream's decoded bytes, refusing more than expected (a deflate bomb stops early).
class CappedBuffer : public Pipeline {
public:
    explicit CappedBuffer(std::size_t limit) : Pipeline("capped", nullptr), m_limit(limit) {}
    void write(unsigned char const* data, size_t len) override
    {
        // m_data never grows past m_limit, so the subtraction cannot wrap; the first chunk that
        // would pass the limit throws before it is stored.
        if (len > m_limit - m_data.size())
            throw std::runtime_error("PDF: image data larger than its size");
        m_data.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    std::string& data() { return m_data; }

private:
    std::size_t m_limit;
    std::string m_data;
};

int intValue(QPDFObjectHandle dict, const char* key, int fallback)
{
    QPDFObjectHandle v = dict.getKey(key);
    // A missing key or one of another type gives fallback, so a malformed entry acts like an
    // absent one.
    return v.isInteger() ? v.getIntValueAsInt() : fallback;
}

bool boolValue(QPDFObjectHandle dict, const char* key, bool fallback)
{
    QPDFObjectHandle v = dict.getKey(key);
    return v.isBool() ? v.getBoolValue() : fallback;
}

// The one filter of an image stream ("" for none); nullopt for a chain of several.
std::optional<std::string> singleFilter(QPDFObjectHandle dict, QPDFObjectHandle& parms)
{
    QPDFObjectHandle filter = dict.getKey("/Filter");
    parms = dict.getKey("/DecodeParms");
    if (filter.isNull())
        return std::string();
    if (filter.isName())
        return filter.getName();
    if (filter.isArray() && filter.getArrayNItems() == 1 && filter.getArrayItem(0).isName()) {
        // A one-filter array may come with a one-entry parameter array, which is unwrapped; a
        // parameter array of another length gives null parameters.
        if (parms.isArray())
            parms = parms.getArrayNItems() == 1 ? parms.getArrayItem(0) : QPDFObjectHandle::newNull();
        return filter.getArrayItem(0).getName();
    }
    // Filter chains and malformed values give nullopt, and the page is rendered.
    return std::nullopt;
}

// Components of a colour space whose samples can be taken as grey or RGB; 0 for any other.
int plainComponents(QPDFObjectHandle space)
{
    if (space.isName()) {
        const std::string n = space.getName();
        return n == "/DeviceGray" ? 1 : n == "/DeviceRGB" ? 3 : 0;
    }
    // ICCBased spaces count by their /N entry; CMYK, indexed, calibrated and every other space
    // give 0.
    if (space.isArray() && space.getArrayNItems() == 2 && space.getArrayItem(0).isNameAndEquals("/ICCBased")) {
        QPDFObjectHandle icc = space.getArrayItem(1);
        if (icc.isStream()) {
            const int n = intValue(icc.getDict(), "/N", 0);
            return n == 1 || n == 3 ? n : 0;
        }
    }
    return 0;
}

// "/Decode [1 0]" on a one-component image: the samples are inverted.
std::optional<bool> decodeInverted(QPDFObjectHandle dict)
{
    // No /Decode and [0 1] keep the samples, [1 0] inverts them, and anything else, a
    // three-component array included, gives nullopt so the page is rendered.
    QPDFObjectHandle d = dict.getKey("/Decode");
    if (d.isNull())
        return false;
    if (!d.isArray() || d.getArrayNItems() != 2 || !d.getArrayItem(0).isNumber() || !d.getArrayItem(1).isNumber())
        return std::nullopt;
    const double lo = d.getArrayItem(0).getNumericValue(), hi = d.getArrayItem(1).getNumericValue();
    if (lo == 0 && hi == 1)
        return false;
    if (lo == 1 && hi == 0)
        return true;
    return std::nullopt;
}

QImage decodeJpeg(const std::shared_ptr<Buffer>& raw)
{
    // fromRawData wraps the stream bytes without copying, so raw must stay alive until the image
    // has been copied out.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize()));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "jpeg");
    QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error("PDF: undecodable JPEG image");
    return image.copy();   // detach from the buffer's memory
}

// Samples as the stream holds them, rows packed: 8-bit grey, 8-bit RGB or 1-bit grey.
QImage samplesImage(const std::string& data, int w, int h, int components, int bits, bool inverted)
{
    // Rows are packed with no padding: a 1-bit row of 2550 pixels takes (2550 + 7) / 8 = 319
    // bytes; an 8-bit row takes one byte per component.
    const std::size_t rowBytes = bits == 1 ? (std::size_t(w) + 7) / 8 : std::size_t(w) * std::size_t(components);
    if (data.size() < rowBytes * std::size_t(h))
        throw std::runtime_error("PDF: image data shorter than its size");
    // QImage scan lines are 32-bit aligned, so the packed rows are copied one by one rather than
    // as one block.
    QImage image(w, h, bits == 1 ? QImage::Format_Mono : components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (image.isNull())
        throw std::runtime_error("PDF: image too large");
    if (bits == 1)   // a 0 sample is black unless inverted
        image.setColorTable(inverted ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                     : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        std::memcpy(row, data.data() + rowBytes * std::size_t(y), rowBytes);
        // 8-bit samples under [1 0] are inverted in place; 1-bit ones through the colour table
        // above.
        if (inverted && bits == 8)
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = uchar(255 - row[i]);
    }
    return image;
}

struct ImagePage {
    QImage image;
    OutputSettings output;
};

// A page drawn as one image covering it: the image and where it is drawn.
struct PageImageCandidate {
    // The XObject stream, its dictionary, the matrix it is drawn with, and its declared width and
    // height in samples.
    QPDFObjectHandle image;
    QPDFObjectHandle dict;
    Matrix at;
    int w = 0, h = 0;
};

std::optional<PageImageCandidate> imageCandidate(QPDFPageObjectHelper& page)
{
    // Any content beyond one drawing under save, restore and matrix operators rules the page out.
    SingleDrawing drawing;
    page.parseContents(&drawing);
    if (!drawing.valid || !drawing.name)
        return std::nullopt;
    const Matrix& m = drawing.at;
    // Drawn upright and covering the page (a scan placed on part of a page is rendered as the page).
    if (m[1] != 0 || m[2] != 0 || m[0] <= 0 || m[3] <= 0)
        return std::nullopt;
    QPDFObjectHandle box = page.getMediaBox();
    if (!box.isRectangle())
        return std::nullopt;
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    const double pageW = std::abs(r.urx - r.llx), pageH = std::abs(r.ury - r.lly);
    // Only the scale is compared: a 612 by 792 point media box needs a drawing at least 599.76 by
    // 776.16 points.
    if (!(m[0] >= 0.98 * pageW && m[3] >= 0.98 * pageH))
        return std::nullopt;

    QPDFObjectHandle xobjects = page.getAttribute("/Resources", false).getKeyIfDict("/XObject");
    QPDFObjectHandle image = xobjects.getKeyIfDict(*drawing.name);
    // If the resources hold no such XObject, the lookups give a handle that is not a stream, and
    // the page is rendered.
    if (!image.isStream() || !image.isImage(true))
        return std::nullopt;
    QPDFObjectHandle dict = image.getDict();
    // Masked images and stencil masks need compositing, so they are rendered.
    if (dict.hasKey("/SMask") || dict.hasKey("/Mask") || boolValue(dict, "/ImageMask", false))
        return std::nullopt;
    const int w = intValue(dict, "/Width", 0), h = intValue(dict, "/Height", 0);
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return PageImageCandidate{image, dict, m, w, h};
}

// The resolution a page is rendered at: 300 dpi, less for a page beyond the render bound.
double renderDpi(QSizeF points, double maxPixels)
{
    // Example: if the page at the default resolution would have four times maxPixels, the dpi
    // halves and the pixel count quarters; the longest side is then capped at kMaxRenderSide.
    double dpi = kPdfRenderDpi;
    const double pixels = points.width() * points.height() * (dpi / 72) * (dpi / 72);
    if (pixels > maxPixels)
        dpi *= std::sqrt(maxPixels / pixels);
    const double longest = std::max(points.width(), points.height()) * dpi / 72;
    if (longest > kMaxRenderSide)
        dpi *= kMaxRenderSide / longest;
    return dpi;
}

QSize renderSize(QSizeF points, double dpi)
{
    // Sides are rounded and kept at least 1 pixel, so a tiny page still gives an image.
    return QSize(std::max(1, int(std::lround(points.width() * dpi / 72))),
                 std::max(1, int(std::lround(points.height() * dpi / 72))));
}

// The pixels a page declares: its image's, else what rendering it makes.
std::uint64_t declaredPixels(QPDFPageObjectHelper& page, const PixelBudget& budget)
{
    // A direct image counts its own samples only when the budget accepts its size; otherwise the
    // page would be rendered, so its render size is counted. A page without a rectangular media
    // box counts 0.
    const std::optional<PageImageCandidate> candidate = imageCandidate(page);
    if (candidate && budget.fitsPage(std::uint64_t(candidate->w), std::uint64_t(candidate->h)))
        return std::uint64_t(candidate->w) * std::uint64_t(candidate->h);
    QPDFObjectHandle box = page.getMediaBox();
    if (!box.isRectangle())
        return 0;
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    const QSizeF points(std::abs(r.urx - r.llx), std::abs(r.ury - r.lly));
    const QSize size = renderSize(points, renderDpi(points, budget.limits().renderPixels));
    return std::uint64_t(size.width()) * std::uint64_t(size.height());
}

// The image of a page that is one image, or nullopt when the page must be rendered.
std::optional<ImagePage> imageOfPage(QPDFPageObjectHelper& page, PixelBudget& budget)
{
    const std::optional<PageImageCandidate> candidate = imageCandidate(page);
    if (!candidate)
        return std::nullopt;
    QPDFObjectHandle image = candidate->image;
    QPDFObjectHandle dict = candidate->dict;
    const Matrix& m = candidate->at;
    const int w = candidate->w, h = candidate->h;
    // An image the budget refuses is never decoded; the page is rendered at a size renderDpi
    // bounds.
    if (!budget.fitsPage(std::uint64_t(w), std::uint64_t(h)))
        return std::nullopt;   // rendered, at the render bound
    QPDFObjectHandle parms;
    const std::optional<std::string> filter = singleFilter(dict, parms);
    const std::optional<bool> inverted = decodeInverted(dict);
    if (!filter || !inverted)
        return std::nullopt;
    // Called only after the checks that can still send the page to rendering, just before
    // decoding; the render path charges its own share.
    const auto take = [&] { budget.take(std::uint64_t(w), std::uint64_t(h)); };

    ImagePage result;
    if (*filter == "/DCTDecode") {
        if (*inverted)
            return std::nullopt;
        take();
        // The raw, still compressed JPEG bytes go to Qt's reader, which does the decoding.
        result.image = decodeJpeg(image.getRawStreamData());
        result.output.pdf = PdfCompression::Jpeg;
    } else if (*filter == "/CCITTFaxDecode") {
        // Absent /K and /Columns take PDF's defaults, 0 and 1728; a negative K is Group 4, 0
        // one-dimensional Group 3, positive two-dimensional Group 3.
        const int k = intValue(parms, "/K", 0);
        const int columns = intValue(parms, "/Columns", 1728);
        // Group 3 without line ends is left to the renderer.
        if (columns != w || (k >= 0 && !boolValue(parms, "/EndOfLine", false)))
            return std::nullopt;
        take();
        const std::shared_ptr<Buffer> raw = image.getRawStreamData();
        result.image = decodeCcitt(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), w,
                                   h, k, boolValue(parms, "/EncodedByteAlign", false));
        // When exactly one of the Decode inversion and /BlackIs1 holds, index 0 becomes black and
        // 1 white; otherwise the decoder's colour table stays.
        if (*inverted != boolValue(parms, "/BlackIs1", false))
            result.image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // CCITT images also get the Jpeg setting, under which pagePdfJpegForm encodes a 1-bit page
        // as CCITT.
        result.output.pdf = PdfCompression::Jpeg;
    } else if (filter->empty() || *filter == "/FlateDecode" || *filter == "/LZWDecode") {
        // Only 1- or 8-bit grey and 8-bit RGB are taken; 16-bit, CMYK and indexed images are
        // rendered.
        const int components = plainComponents(dict.getKey("/ColorSpace"));
        const int bits = intValue(dict, "/BitsPerComponent", 0);
        if (!((components == 1 && (bits == 1 || bits == 8)) || (components == 3 && bits == 8)))
            return std::nullopt;
        take();
        const std::size_t rowBytes = bits == 1 ? (std::size_t(w) + 7) / 8 : std::size_t(w) * std::size_t(components);
        // The decoded size is capped at what the image declares: 2550 by 3300 1-bit samples allow
        // 319 × 3300 = 1,052,700 bytes.
        CappedBuffer samples(rowBytes * std::size_t(h));
        // A false return becomes an error, which readPdfDocument logs before rendering the page.
        if (!image.pipeStreamData(&samples, nullptr, 0, qpdf_dl_generalized, true))
            throw std::runtime_error("PDF: undecodable image data");
        result.image = samplesImage(samples.data(), w, h, components, bits, *inverted);
        result.output.pdf = PdfCompression::Lossless;
    } else {
        return std::nullopt;
    }
    // A decoder giving another size than the dictionary declares counts as a failure, and the page
    // is rendered.
    if (result.image.width() != w || result.image.height() != h)
        throw std::runtime_error("PDF: image of another size than declared");

    // The page's own turn.
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    // Normalised to 0..359: /Rotate -90 gives ((-90 % 360) + 360) % 360 = 270.
    const int quarter = rotate.isInteger() ? ((rotate.getIntValueAsInt() % 360) + 360) % 360 : 0;
    if (quarter % 90 != 0)
        return std::nullopt;
    // QTransform::rotate turns clockwise in image coordinates, the same way /Rotate turns the
    // page.
    if (quarter != 0)
        result.image = result.image.transformed(QTransform().rotate(quarter));
    const bool swapped = quarter == 90 || quarter == 270;
    // Resolution from the size the image is drawn at.
    const int dpiX = int(std::lround(w * 72.0 / m[0]));
    const int dpiY = int(std::lround(h * 72.0 / m[3]));
    // Out-of-range resolutions give up the direct image, and the page is rendered.
    if (dpiX < 1 || dpiY < 1 || dpiX > 100000 || dpiY > 100000)
        return std::nullopt;
    // After a quarter turn the image's width was its height, so the two resolutions trade places;
    // 300 dpi is stored as 300 / 0.0254 ≈ 11811 dots per meter.
    result.image.setDotsPerMeterX(int(std::lround((swapped ? dpiY : dpiX) / 0.0254)));
    result.image.setDotsPerMeterY(int(std::lround((swapped ? dpiX : dpiY) / 0.0254)));
    return result;
}

int dpiOf(const QImage& image, bool x)
{
    // The inverse of imageOfPage's conversion: 11811 × 0.0254 = 299.999, rounded to 300.
    return int(std::lround((x ? image.dotsPerMeterX() : image.dotsPerMeterY()) * 0.0254));
}

// ---- Rendering ----

// Renders pages with Qt PDF; data must outlive it (it is not copied).
class Renderer {
public:
    // Members initialise in declaration order, so m_bytes exists before m_buffer points at it, and
    // m_document, declared last, is destroyed first, before the buffer it reads.
    Renderer(std::string_view data, PixelBudget& budget)
        : m_bytes(QByteArray::fromRawData(data.data(), qsizetype(data.size()))), m_buffer(&m_bytes), m_budget(budget)
    {
        m_buffer.open(QIODevice::ReadOnly);
        m_document.load(&m_buffer);
        if (m_document.status() != QPdfDocument::Status::Ready)
            throw std::runtime_error("PDF: the document cannot be rendered");
    }
    int pageCount() const { return m_document.pageCount(); }

    // Every page's rendered size against the budget, before any is rendered.
    void expectPages() const
    {
        // The running total goes to expect after each page, so the budget can refuse as soon as
        // the sum passes it; pages without a positive size add nothing.
        std::uint64_t total = 0;
        for (int i = 0; i < pageCount(); ++i) {
            const QSizeF points = m_document.pagePointSize(i);
            if (!(points.width() > 0) || !(points.height() > 0))
                continue;
            const QSize size = renderSize(points, renderDpi(points, m_budget.limits().renderPixels));
            total += std::uint64_t(size.width()) * std::uint64_t(size.height());
            m_budget.expect(total);
        }
    }

    PagePtr render(int index)
    {
        const QSizeF points = m_document.pagePointSize(index);
        if (!(points.width() > 0) || !(points.height() > 0))
            throw std::runtime_error("PDF: page without size");
        const double dpi = renderDpi(points, m_budget.limits().renderPixels);
        const QSize size = renderSize(points, dpi);
        // Charged before rendering, so a refused page throws before its pixels are allocated.
        m_budget.take(std::uint64_t(size.width()), std::uint64_t(size.height()));
        const QImage rendered = m_document.render(index, size);
        if (rendered.isNull())
            throw std::runtime_error("PDF: page cannot be rendered");
        // The rendered image is drawn onto a white RGB page, so transparent areas come out white.
        QImage page(size, QImage::Format_RGB888);
        if (page.isNull())
            throw std::runtime_error("PDF: page too large");
        page.fill(Qt::white);
        {
            QPainter painter(&page);
            painter.drawImage(0, 0, rendered);
        }
        // The dpi actually used, rounded and at least 1, becomes the page's resolution in both
        // directions.
        const int d = std::max(1, int(std::lround(dpi)));
        return Page::create(std::move(page), d, d);
    }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    PixelBudget& m_budget;
    QPdfDocument m_document;
};

} // namespace

std::vector<PagePtr> readPdfDocument(std::string_view data, const ReadLimits& limits)
{
    std::vector<PagePtr> pages;
    PixelBudget budget(limits);
    // Made on the first page that needs rendering, so a document of direct images alone never
    // loads Qt PDF.
    std::unique_ptr<Renderer> renderer;
    auto rendered = [&](int index) {
        if (!renderer)
            renderer = std::make_unique<Renderer>(data, budget);
        return renderer->render(index);
    };

    std::vector<QPDFPageObjectHelper> pdfPages;
    QPDF pdf;
    try {
        // qpdf's messages are discarded; its failures still arrive as exceptions.
        auto logger = QPDFLogger::create();
        logger->setWarn(logger->discard());
        logger->setError(logger->discard());
        logger->setInfo(logger->discard());
        pdf.setLogger(logger);
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("document", data.data(), data.size());
        pdfPages = QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const std::exception& e) {
        // Left to the renderer, which may still read it.
        qCDebug(lcOutput) << "PDF structure unreadable, rendering:" << e.what();
        Renderer whole(data, budget);
        // A totalPixels of the largest uint64 value sets no total limit, so the up-front check is
        // skipped.
        if (limits.totalPixels < std::numeric_limits<std::uint64_t>::max())
            whole.expectPages();
        for (int i = 0; i < whole.pageCount(); ++i)
            pages.push_back(whole.render(i));
        return pages;
    }

    try {
        if (limits.totalPixels < std::numeric_limits<std::uint64_t>::max()) {
            // What the pages declare, before any is decoded: a few kilobytes may declare
            // hundreds of huge pages.
            std::uint64_t total = 0;
            for (QPDFPageObjectHelper& page : pdfPages) {
                // expect sees the running total after each page, before any image is decoded.
                total += declaredPixels(page, budget);
                budget.expect(total);
            }
        }
        for (std::size_t i = 0; i < pdfPages.size(); ++i) {
            std::optional<ImagePage> image;
            try {
                image = imageOfPage(pdfPages[i], budget);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const ReadLimitError&) {
                throw;
            } catch (const std::exception& e) {
                qCDebug(lcOutput) << "PDF page" << i << "image unreadable, rendering:" << e.what();
            }
            if (image) {
                // Read back from the dots per meter imageOfPage set.
                const int dpiX = dpiOf(image->image, true), dpiY = dpiOf(image->image, false);
                pages.push_back(Page::create(std::move(image->image), dpiX, dpiY, image->output));
            } else {
                pages.push_back(rendered(int(i)));
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory anywhere in the page loop, rendering included, ends the read with this
        // error.
        throw std::runtime_error("PDF: page too large for memory");
    }
    return pages;
}

} // namespace tavimo
