/*
 * Turns document bytes into pages or images: a PDF or TIFF goes to its own reader, and anything
 * else is decoded frame by frame with QImageReader under a pixel budget, each frame becoming a
 * page. The reader is chosen by URL text or file suffix first, and readDocument falls back to the
 * data's leading bytes when that choice is General. Local files are mapped, or read whole when
 * mapping fails, and their bytes stay valid only for the duration of the read call.
 */
#include "output/DocumentReader.h"

#include "output/PdfReader.h"
#include "output/TiffReader.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace tavimo {
namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool startsWith(std::string_view data, std::string_view magic) { return data.substr(0, magic.size()) == magic; }

bool looksLikeTiff(std::string_view data)
{
    // The four TIFF signatures: little- and big-endian classic TIFF (42) and BigTIFF (43).
    return startsWith(data, std::string_view("II*\0", 4)) || startsWith(data, std::string_view("MM\0*", 4))
           || startsWith(data, std::string_view("II+\0", 4)) || startsWith(data, std::string_view("MM\0+", 4));
}

int plausibleDpi(int dotsPerMeter)
{
    // There are 0.0254 m per inch, so 11811 dots per metre gives 300 dpi; results outside 10 …
    // 100000, such as 0 from an unset resolution, give 0.
    const int dpi = int(std::lround(dotsPerMeter * 0.0254));
    return dpi >= 10 && dpi <= 100000 ? dpi : 0;
}

// Image formats of downloaded data: none of them can refer to another file (SVG can, and would
// draw local files into the page).
bool isPlainImageFormat(const QByteArray& format)
{
    static const QByteArray kPlain[] = {"bmp", "gif", "jpeg", "jpg", "png", "pbm", "pgm", "ppm", "webp"};
    // Compared after lower-casing, so "PNG" and "png" both pass; an empty format name, from data
    // no plugin recognises, never does.
    return std::find(std::begin(kPlain), std::end(kPlain), format.toLower()) != std::end(kPlain);
}

// Every frame in order, each handed on before the next is decoded: animations advance by
// themselves, other multi-image formats are stepped. Frames are counted against the budget
// (all of them first, as far as the format declares them).
void forEachFrame(QImageReader& reader, PixelBudget& budget, const std::function<void(QImage)>& take)
{
    constexpr int kMaxFrames = 10000;
    const int count = reader.imageCount();   // 0 when the format cannot tell
    const bool animated = reader.supportsAnimation();
    const QSize declared = reader.size();
    // With a declared size, the first frame is checked against the per-page limit and the whole
    // read is reserved up front as width × height × frame count, at least one; 100 × 200 with 3
    // frames reserves 60000 pixels.
    if (declared.isValid() && !declared.isEmpty()) {
        if (!budget.fitsPage(std::uint64_t(declared.width()), std::uint64_t(declared.height())))
            throw ReadLimitError("image larger than the read allows");
        budget.expect(std::uint64_t(declared.width()) * std::uint64_t(declared.height()) * std::uint64_t(std::max(count, 1)));
    }
    int frames = 0;
    QImage image;
    while (frames < kMaxFrames) {
        // A frame's pixels are counted from its declared size before decoding, or from the decoded
        // image when the format gives no size, so each frame is taken from the budget once.
        const QSize size = reader.size();
        if (size.isValid() && !size.isEmpty())
            budget.take(std::uint64_t(size.width()), std::uint64_t(size.height()));
        if (!reader.read(&image))
            break;
        if (!size.isValid() || size.isEmpty())
            budget.take(std::uint64_t(image.width()), std::uint64_t(image.height()));
        ++frames;
        // The frame is moved to the callback and the local image reset, so the loop holds no frame
        // while the next one is decoded.
        take(std::move(image));
        image = QImage();
        // Stops at the declared count; a non-animated reader moves on only when it declares more
        // than one image and the jump succeeds, and kMaxFrames caps formats that declare nothing.
        if (count > 0 && frames >= count)
            break;
        if (!animated && (count <= 1 || !reader.jumpToNextImage()))
            break;
    }
}

// A mapped (or read) local file; the bytes stay valid while it lives.
class FileBytes {
public:
    explicit FileBytes(const QString& path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open " + path.toStdString());
        const qint64 size = m_file.size();
        if (size > 0) {
            // When mapping fails the whole file is read instead; a zero-size file is neither
            // mapped nor read and gives an empty view.
            m_mapped = m_file.map(0, size);
            if (!m_mapped) {
                m_copy = m_file.readAll();
                if (m_copy.size() != size)
                    throw std::runtime_error("cannot read " + path.toStdString());
            }
        }
        m_view = m_mapped ? std::string_view(reinterpret_cast<const char*>(m_mapped), std::size_t(size))
                          : std::string_view(m_copy.constData(), std::size_t(m_copy.size()));
    }
    std::string_view bytes() const { return m_view; }

private:
    QFile m_file;
    uchar* m_mapped = nullptr;
    QByteArray m_copy;
    std::string_view m_view;
};

} // namespace

DocumentReader readerForUrl(const std::string& url)
{
    // Any occurrence in the URL counts, query text included, and only the listed lower- and
    // upper-case spellings match; a URL holding both ".pdf" and ".tif" reads as PDF, and ".Pdf"
    // reads as General.
    if (contains(url, ".pdf") || contains(url, ".PDF"))
        return DocumentReader::Pdf;
    if (!contains(url, ".tif") && !contains(url, ".tiff") && !contains(url, ".TIF") && !contains(url, ".TIFF"))
        return DocumentReader::General;
    return DocumentReader::Tiff;
}

PagePtr pageFromImage(QImage image, OutputSettings output)
{
    if (image.isNull())
        throw std::runtime_error("no image");
    if (image.hasAlphaChannel()) {
        // Transparent parts show the paper.
        QImage flat(image.size(), QImage::Format_RGB888);
        if (flat.isNull())
            throw std::runtime_error("image too large");
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        // The resolution is copied because the flattened image does not take the source's dots per
        // metre on its own.
        flat.setDotsPerMeterX(image.dotsPerMeterX());
        flat.setDotsPerMeterY(image.dotsPerMeterY());
        image = flat;
    }
    const int dpiX = plausibleDpi(image.dotsPerMeterX());
    const int dpiY = plausibleDpi(image.dotsPerMeterY());
    // Both axes must be plausible; otherwise the page is created without a resolution and given
    // the output settings afterwards.
    if (dpiX > 0 && dpiY > 0)
        return Page::create(std::move(image), dpiX, dpiY, output);
    return Page::create(std::move(image))->withOutput(output);
}

std::vector<PagePtr> readDocument(std::string_view data, DocumentReader reader, const ReadLimits& limits)
{
    switch (reader) {
    case DocumentReader::Pdf: return readPdfDocument(data, limits);
    case DocumentReader::Tiff: return readTiffDocument(data, limits);
    case DocumentReader::General: break;
    }
    // General still sniffs the content, so a URL without a recognised extension can still be read
    // as PDF or TIFF.
    if (startsWith(data, "%PDF-"))
        return readPdfDocument(data, limits);
    if (looksLikeTiff(data))
        return readTiffDocument(data, limits);
    // Wraps the caller's bytes without copying, so data must stay valid until every frame has been
    // decoded.
    QByteArray bytes = QByteArray::fromRawData(data.data(), qsizetype(data.size()));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&device);
    if (limits.plainImagesOnly && !isPlainImageFormat(format))
        throw std::runtime_error("not an image format read from downloads: " + format.toStdString());
    device.seek(0);
    QImageReader imageReader(&device, format);
    // The format found by sniffing is fixed, so the reader cannot switch to a format that the
    // plain-image check did not see.
    imageReader.setDecideFormatFromContent(false);
    PixelBudget budget(limits);
    std::vector<PagePtr> pages;
    forEachFrame(imageReader, budget, [&pages](QImage frame) { pages.push_back(pageFromImage(std::move(frame))); });
    if (pages.empty())
        throw std::runtime_error("no image format found in the data");
    return pages;
}

DocumentFormat documentFormatOfPath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("pdf"))
        return DocumentFormat::Pdf;
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return DocumentFormat::Tiff;
    return DocumentFormat::None;
}

std::vector<PagePtr> readDocumentFile(const QString& path, DocumentFormat format)
{
    const FileBytes file(path);
    switch (format) {
    // These format-driven reads call the PDF and TIFF readers without ReadLimits, unlike the
    // reader-driven overload below.
    case DocumentFormat::Pdf: return readPdfDocument(file.bytes());
    case DocumentFormat::Tiff: return readTiffDocument(file.bytes());
    case DocumentFormat::None: break;
    }
    throw std::runtime_error("not a document format");
}

std::vector<PagePtr> readDocumentFile(const QString& path, DocumentReader reader, const ReadLimits& limits)
{
    const FileBytes file(path);
    return readDocument(file.bytes(), reader, limits);
}

QImage readImageFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        throw std::runtime_error("cannot open " + path.toStdString());
    QImageReader reader(path);   // the extension first, then the content
    QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error("cannot read the image " + path.toStdString() + ": "
                                 + reader.errorString().toStdString());
    return image;
}

std::vector<QImage> readImageFrames(const QString& path)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    // An unknown or missing suffix gives an empty list rather than an exception, while a known
    // suffix that fails to decode throws.
    if (suffix.isEmpty() || !QImageReader::supportedImageFormats().contains(suffix))
        return {};
    if (!QFileInfo(path).isFile())
        throw std::runtime_error("cannot open " + path.toStdString());
    QImageReader reader(path, suffix);
    reader.setDecideFormatFromContent(false);
    // Local frames are counted against default ReadLimits.
    PixelBudget budget{ReadLimits()};
    std::vector<QImage> frames;
    forEachFrame(reader, budget, [&frames](QImage frame) { frames.push_back(std::move(frame)); });
    if (frames.empty())
        throw std::runtime_error("cannot read the image " + path.toStdString());
    return frames;
}

} // namespace tavimo
