#include "session/ImageOperations.h"

#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace tavimo {

// ---- Selection ----

bool Selection::contains(int x, int y) const
{
    if (!box.contains(x, y))
        return false;
    return mask.isNull() || mask.constScanLine(y - box.top())[x - box.left()] != 0;
}

Selection Selection::rectangle(const QRect& rect, const QSize& imageSize)
{
    Selection s;
    s.box = rect.normalized() & QRect(QPoint(0, 0), imageSize);
    return s;
}

Selection Selection::polygon(const QPolygon& points, const QSize& imageSize)
{
    Selection s;
    if (points.size() < 3)
        return s;
    s.box = points.boundingRect() & QRect(QPoint(0, 0), imageSize);
    if (s.box.isEmpty())
        return s;
    s.mask = QImage(s.box.size(), QImage::Format_Grayscale8);
    s.mask.fill(0);
    QPainter p(&s.mask);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // The pixels whose centres lie inside the polygon through the corners' centres, and the
    // pixels its outline runs over.
    const QPolygon local = points.translated(-s.box.topLeft());
    path.addPolygon(QPolygonF(local).translated(0.5, 0.5));
    path.closeSubpath();
    p.fillPath(path, Qt::white);
    p.setPen(QPen(Qt::white, 0));
    p.drawPolygon(local);
    p.end();
    return s;
}

namespace imageops {

namespace {

// A copy in one of the page formats, detached so that it can be written.
QImage editable(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
        return image.copy();
    case QImage::Format_MonoLSB:
        return image.convertToFormat(QImage::Format_Mono);
    default:
        return image.convertToFormat(QImage::Format_RGB888);
    }
}

// The image itself when it is in a page format (shared, not copied: for operations that only
// read it), else converted like editable().
QImage pageFormat(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
        return image;
    default:
        return editable(image);
    }
}

QImage rgb888(const QImage& image)
{
    return image.format() == QImage::Format_RGB888 ? image.copy() : image.convertToFormat(QImage::Format_RGB888);
}

int monoWhiteIndex(const QImage& image)
{
    if (image.colorCount() < 2)
        return 1;
    return qGray(image.color(1)) > qGray(image.color(0)) ? 1 : 0;
}

// Runs work(firstRow, endRow) over bands of rows, one band per core (the calling thread takes
// the last); small images in one band. The bands write disjoint rows.
template <typename Work>
void forRowBands(int rows, qint64 bytes, Work work)
{
    const int cores = std::clamp(QThread::idealThreadCount(), 1, 4);
    if (cores == 1 || bytes < (qint64(1) << 20)) {
        work(0, rows);
        return;
    }
    std::vector<std::thread> helpers;
    const int band = (rows + cores - 1) / cores;
    for (int first = 0; first + band < rows; first += band)
        helpers.emplace_back([&work, first, band] { work(first, first + band); });
    work(int(helpers.size()) * band, rows);
    for (std::thread& t : helpers)
        t.join();
}

// Paints [x0, x1) of row y white.
class Whitener {
public:
    explicit Whitener(QImage& image) : m_image(image), m_format(image.format())
    {
        if (m_format == QImage::Format_Mono)
            m_whiteBit = monoWhiteIndex(image);
    }
    void span(int y, int x0, int x1)
    {
        if (x0 >= x1)
            return;
        uchar* line = m_image.scanLine(y);
        switch (m_format) {
        case QImage::Format_RGB888:
            std::memset(line + 3 * x0, 255, size_t(3) * size_t(x1 - x0));
            break;
        case QImage::Format_Grayscale8:
            std::memset(line + x0, 255, size_t(x1 - x0));
            break;
        default:   // Format_Mono, most significant bit first
            for (int x = x0; x < x1; ++x) {
                const uchar bit = uchar(0x80 >> (x & 7));
                if (m_whiteBit)
                    line[x >> 3] |= bit;
                else
                    line[x >> 3] &= uchar(~bit);
            }
            break;
        }
    }

private:
    QImage& m_image;
    QImage::Format m_format;
    int m_whiteBit = 1;
};

// Calls span(y, x0, x1) for every run of pixels that are selected (inside true) or not
// selected (inside false), row by row.
template <typename Span>
void forEachRun(const Selection& selection, const QSize& size, bool inside, Span span, int firstRow = 0,
                int endRow = -1)
{
    const QRect box = selection.box & QRect(QPoint(0, 0), size);
    if (endRow < 0)
        endRow = size.height();
    for (int y = firstRow; y < endRow; ++y) {
        if (y < box.top() || y > box.bottom() || box.isEmpty()) {
            if (!inside)
                span(y, 0, size.width());
            continue;
        }
        if (!inside) {
            span(y, 0, box.left());
            span(y, box.right() + 1, size.width());
        }
        if (selection.mask.isNull()) {
            if (inside)
                span(y, box.left(), box.right() + 1);
            continue;
        }
        const uchar* m = selection.mask.constScanLine(y - selection.box.top()) - selection.box.left();
        int x = box.left();
        const int end = box.right() + 1;
        while (x < end) {
            const bool selected = m[x] != 0;
            int run = x + 1;
            while (run < end && (m[run] != 0) == selected)
                ++run;
            if (selected == inside)
                span(y, x, run);
            x = run;
        }
    }
}

QImage quarterTurn(const QImage& image, int quarters)
{
    // QTransform turns clockwise on screen for positive angles.
    QImage turned = image.transformed(QTransform().rotate(-90.0 * quarters));
    if (image.format() == QImage::Format_Mono && turned.format() == QImage::Format_Mono)
        turned.setColorTable(image.colorTable());
    return turned;
}

// Nearest-neighbour rotation of an image with 1 or 3 bytes per pixel.
template <int Bytes>
void rotateNearest(const QImage& src, QImage& dst, double angle, const uchar* fill)
{
    const double rad = angle * M_PI / 180.0;
    const double c = std::cos(rad);
    const double s = std::sin(rad);
    const int w = src.width();
    const int h = src.height();
    const double cx = dst.width() / 2.0;
    const double cy = dst.height() / 2.0;
    constexpr int kShift = 24;
    constexpr double kOne = double(int64_t(1) << kShift);
    const int64_t stepX = std::llround(c * kOne);
    const int64_t stepY = std::llround(s * kOne);
    const uchar* in = src.constBits();
    const qsizetype inStride = src.bytesPerLine();
    uchar* bits = dst.bits();   // detached once, before the bands write into it
    const qsizetype stride = dst.bytesPerLine();
    const int width = dst.width();
    forRowBands(dst.height(), dst.sizeInBytes(), [&](int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            uchar* out = bits + y * stride;
            // The source point of the centre of the row's first pixel.
            const double dx = 0.5 - cx;
            const double dy = y + 0.5 - cy;
            int64_t sx = std::llround((dx * c - dy * s + w / 2.0) * kOne);
            int64_t sy = std::llround((dx * s + dy * c + h / 2.0) * kOne);
            for (int x = 0; x < width; ++x, sx += stepX, sy += stepY, out += Bytes) {
                const int64_t ix = sx >> kShift;
                const int64_t iy = sy >> kShift;
                const uchar* from = (uint64_t(ix) < uint64_t(w) && uint64_t(iy) < uint64_t(h))
                                        ? in + iy * inStride + ix * Bytes
                                        : fill;
                for (int k = 0; k < Bytes; ++k)
                    out[k] = from[k];
            }
        }
    });
}

QImage rotateAny(const QImage& image, int angle, QColor background)
{
    const double rad = angle * M_PI / 180.0;
    const double ac = std::abs(std::cos(rad));
    const double as = std::abs(std::sin(rad));
    const int w = std::max(1, int(std::lround(image.width() * ac + image.height() * as)));
    const int h = std::max(1, int(std::lround(image.width() * as + image.height() * ac)));
    if (image.format() == QImage::Format_RGB888) {
        QImage out(w, h, QImage::Format_RGB888);
        const uchar fill[3] = {uchar(background.red()), uchar(background.green()), uchar(background.blue())};
        rotateNearest<3>(image, out, angle, fill);
        return out;
    }
    const QImage grey = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    QImage out(w, h, QImage::Format_Grayscale8);
    const uchar fill[1] = {uchar(qGray(background.rgb()))};
    rotateNearest<1>(grey, out, angle, fill);
    if (image.format() == QImage::Format_Mono) {
        // Back to one bit: black and white stay exact, the corners go to the nearer of the two.
        QImage mono = out.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        return mono;
    }
    return out;
}

} // namespace

QImage rotate(const QImage& image, int angle, QColor background)
{
    if (image.isNull())
        return image;
    const int a = ((angle % 360) + 360) % 360;
    if (a == 0)
        return editable(image);
    // The turns only read their source: no copy of it first.
    const QImage source = pageFormat(image);
    if (a % 90 == 0)
        return quarterTurn(source, a / 90);
    return rotateAny(source, a, background);
}

QImage fillInside(const QImage& image, const Selection& selection)
{
    QImage out = editable(image);
    Whitener white(out);
    forEachRun(selection, out.size(), true, [&](int y, int x0, int x1) { white.span(y, x0, x1); });
    return out;
}

QImage fillOutside(const QImage& image, const Selection& selection)
{
    QImage out = editable(image);
    Whitener white(out);
    forEachRun(selection, out.size(), false, [&](int y, int x0, int x1) { white.span(y, x0, x1); });
    return out;
}

int mosaicBlockSide(int width, int height)
{
    // 0.02 as a double is a little above 0.02; the product keeps that in extended precision.
    const long double half = (static_cast<long double>(width) + height) / 2.0L;
    const long double product = half * static_cast<long double>(0.02);
    return std::max(1, int(std::ceil(product)));
}

QImage mosaic(const QImage& image, const Selection& selection)
{
    QImage out = rgb888(image);
    const QRect box = selection.box & out.rect();
    if (box.isEmpty())
        return out;
    const int side = mosaicBlockSide(out.width(), out.height());
    const int left = box.left();
    const int width = box.width();
    const std::size_t values = std::size_t(width) * 3;
    // Per band of blocks: the column sums of every byte of the box's rows (a plain vector loop
    // over each row, rows in memory order), then each block's sum from its columns.
    std::vector<uint32_t> columns(values);
    std::vector<uchar> means(values);   // the band's row as the blocks paint it
    for (int by = box.top(); by <= box.bottom(); by += side) {
        const int bottom = std::min(by + side, box.bottom() + 1);
        std::fill(columns.begin(), columns.end(), 0u);
        for (int y = by; y < bottom; ++y) {
            const uchar* p = out.constScanLine(y) + 3 * left;
            uint32_t* c = columns.data();
            for (std::size_t i = 0; i < values; ++i)
                c[i] += p[i];
        }
        for (int bx = 0; bx < width; bx += side) {
            const int right = std::min(bx + side, width);
            uint64_t sum[3] = {0, 0, 0};
            for (int x = bx; x < right; ++x)
                for (int k = 0; k < 3; ++k)
                    sum[k] += columns[std::size_t(x) * 3 + std::size_t(k)];
            const uint64_t n = uint64_t(bottom - by) * uint64_t(right - bx);
            for (int x = bx; x < right; ++x)
                for (int k = 0; k < 3; ++k)
                    means[std::size_t(x) * 3 + std::size_t(k)] = uchar(sum[k] / n);
        }
        for (int y = by; y < bottom; ++y) {
            uchar* p = out.scanLine(y) + 3 * left;
            if (selection.mask.isNull()) {
                std::memcpy(p, means.data(), values);
                continue;
            }
            const uchar* m = selection.mask.constScanLine(y - selection.box.top()) + (left - selection.box.left());
            for (int x = 0; x < width; ++x)
                if (m[x] != 0)
                    std::memcpy(p + 3 * x, means.data() + 3 * x, 3);
        }
    }
    return out;
}

QImage crop(const QImage& image, const Selection& selection, QColor background)
{
    const QRect box = selection.box & image.rect();
    if (box.isEmpty())
        return {};
    QImage source = pageFormat(image);   // copy(box) below makes the new image
    if (!selection.mask.isNull()) {
        // Outside the polygon the background colour: grey pages stay grey when it is a grey.
        const bool grey = background.red() == background.green() && background.green() == background.blue();
        if (source.format() != QImage::Format_RGB888 && !(grey && source.format() == QImage::Format_Grayscale8))
            source = source.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    }
    QImage out = source.copy(box);
    if (selection.mask.isNull())
        return out;
    const int bytes = out.format() == QImage::Format_RGB888 ? 3 : 1;
    const uchar fill[3] = {uchar(background.red()), uchar(background.green()), uchar(background.blue())};
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x)
            if (!selection.contains(box.left() + x, box.top() + y))
                std::memcpy(line + bytes * x, fill, size_t(bytes));
    }
    return out;
}

int greyLevel(int r, int g, int b) { return (21 * r + 71 * g + 8 * b) / 100; }

namespace {

// One row's pixels to white or the ink; from and to may be the same row. greyLevel() >= 226 is
// the same test as 21 R + 71 G + 8 B >= 22600, without the division. Plain indexed code: with
// AVX2 (chosen at run time where the processor has it) the compiler makes a vector loop of it
// that takes the three bytes of each pixel apart; the baseline build stays scalar. Not under
// ThreadSanitizer: the choice is made by the dynamic loader before the sanitizer's runtime is
// up, and its instrumented chooser crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void twoToneRow(const uchar* from, uchar* to, int pixels, const uchar ink[3])
{
    const uchar r = ink[0], g = ink[1], b = ink[2];
    for (int i = 0; i < 3 * pixels; i += 3) {
        const bool white = 21u * from[i] + 71u * from[i + 1] + 8u * from[i + 2] >= 22600u;
        to[i] = white ? uchar(255) : r;
        to[i + 1] = white ? uchar(255) : g;
        to[i + 2] = white ? uchar(255) : b;
    }
}

} // namespace

QImage twoTone(const QImage& image, const Selection& selection, QColor ink)
{
    const uchar colour[3] = {uchar(ink.red()), uchar(ink.green()), uchar(ink.blue())};
    if (selection.isEmpty() && image.format() == QImage::Format_RGB888) {
        // The whole page: each row read once and written once into the new image.
        QImage out(image.size(), QImage::Format_RGB888);
        out.setDotsPerMeterX(image.dotsPerMeterX());
        out.setDotsPerMeterY(image.dotsPerMeterY());
        const uchar* in = image.constBits();
        const qsizetype inStride = image.bytesPerLine();
        uchar* bits = out.bits();
        const qsizetype stride = out.bytesPerLine();
        const int width = image.width();
        forRowBands(out.height(), out.sizeInBytes(), [&](int firstRow, int endRow) {
            for (int y = firstRow; y < endRow; ++y)
                twoToneRow(in + y * inStride, bits + y * stride, width, colour);
        });
        return out;
    }
    QImage out = rgb888(image);
    const Selection whole = selection.isEmpty() ? Selection::rectangle(out.rect(), out.size()) : selection;
    uchar* bits = out.bits();   // detached once, before the bands write into it
    const qsizetype stride = out.bytesPerLine();
    forRowBands(out.height(), out.sizeInBytes(), [&](int firstRow, int endRow) {
        forEachRun(
            whole, out.size(), true,
            [&](int y, int x0, int x1) {
                uchar* p = bits + y * stride + 3 * x0;
                twoToneRow(p, p, x1 - x0, colour);
            },
            firstRow, endRow);
    });
    return out;
}

QRect borderBandInner(int width, int height)
{
    // Each double constant times the size in extended precision, truncated toward zero.
    const auto part = [](double factor, int size) {
        return int(static_cast<long double>(factor) * static_cast<long double>(size));
    };
    const int x1 = part(0.0470588235294118, width);
    const int y1 = part(0.0309090909090909, height);
    const int x2 = part(0.956470588235294, width);
    const int y2 = part(0.968181818181818, height);
    return QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
}

QImage removeBorders(const QImage& image)
{
    return fillOutside(image, Selection::rectangle(borderBandInner(image.width(), image.height()), image.size()));
}

} // namespace imageops
} // namespace tavimo
