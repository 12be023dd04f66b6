#include "page/Thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavimo {
namespace {

// Where thumbnail cell i of count cells begins along an axis of length from (i = count: the end).
std::vector<int> cellBounds(int from, int count)
{
    std::vector<int> bounds(std::size_t(count) + 1);
    for (int i = 0; i <= count; ++i)
        bounds[std::size_t(i)] = int(qint64(i) * from / count);
    return bounds;
}

// Area average for the three page formats. The sums of one band of rows are kept per source
// column (per channel), then each cell adds up its columns: the row loop is plain adds that the
// compiler vectorises, and every source pixel is read exactly once. 16-bit sums hold a band of
// up to kMaxBandRows rows, 32-bit totals a cell of up to UINT32_MAX / 255 pixels.
constexpr int kMaxBandRows = 65535 / 255;
// sums[i] += row[i]: in blocks of a fixed length, which the compiler vectorises at -O2 too.
void addRow(std::uint16_t* __restrict sums, const uchar* __restrict row, std::size_t n)
{
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k)
            sums[i + k] = std::uint16_t(sums[i + k] + row[i + k]);
    for (; i < n; ++i)
        sums[i] = std::uint16_t(sums[i] + row[i]);
}

QImage areaAverage(const QImage& image, QSize to)
{
    QImage out(to, QImage::Format_RGB888);
    if (out.isNull())
        return out;
    const QImage::Format format = image.format();
    const int width = image.width();
    const std::size_t channels = format == QImage::Format_RGB888 ? 3 : 1;
    const std::vector<int> xs = cellBounds(width, to.width());
    const std::vector<int> ys = cellBounds(image.height(), to.height());

    // For 1-bit pages the sums count pixels of index 1; the colour table gives both colours.
    QRgb colour0 = qRgb(0, 0, 0), colour1 = qRgb(255, 255, 255);
    if (format == QImage::Format_Mono && image.colorCount() >= 2) {
        colour0 = image.color(0);
        colour1 = image.color(1);
    }

    std::vector<std::uint16_t> sums(std::size_t(width) * channels);
    for (int oy = 0; oy < to.height(); ++oy) {
        std::fill(sums.begin(), sums.end(), std::uint16_t(0));
        const int y0 = ys[std::size_t(oy)], y1 = ys[std::size_t(oy) + 1];
        for (int y = y0; y < y1; ++y) {
            const uchar* row = image.constScanLine(y);
            std::uint16_t* s = sums.data();
            if (format == QImage::Format_Mono) {
                const int whole = width / 8;
                for (int i = 0; i < whole; ++i) {   // most significant bit first
                    const unsigned b = row[i];
                    std::uint16_t* t = s + 8 * i;
                    for (int k = 0; k < 8; ++k)
                        t[k] = std::uint16_t(t[k] + ((b >> (7 - k)) & 1u));
                }
                for (int x = 8 * whole; x < width; ++x)
                    s[x] = std::uint16_t(s[x] + ((row[x >> 3] >> (7 - (x & 7))) & 1u));
            } else {
                addRow(s, row, std::size_t(width) * channels);
            }
        }
        uchar* line = out.scanLine(oy);
        for (int ox = 0; ox < to.width(); ++ox) {
            const int x0 = xs[std::size_t(ox)], x1 = xs[std::size_t(ox) + 1];
            // One division per cell, not per channel: they are most of the cost at viewer sizes.
            const double perPixel = 1.0 / (double(x1 - x0) * double(y1 - y0));
            if (channels == 3) {
                std::uint32_t r = 0, g = 0, b = 0;
                for (const std::uint16_t* p = sums.data() + 3 * std::size_t(x0); p < sums.data() + 3 * std::size_t(x1); p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
                *line++ = uchar(r * perPixel + 0.5);
                *line++ = uchar(g * perPixel + 0.5);
                *line++ = uchar(b * perPixel + 0.5);
                continue;
            }
            std::uint32_t total = 0;
            for (int x = x0; x < x1; ++x)
                total += sums[std::size_t(x)];
            if (format == QImage::Format_Mono) {
                const double ones = total * perPixel;   // the share of index 1
                *line++ = uchar(qRed(colour0) + (qRed(colour1) - qRed(colour0)) * ones + 0.5);
                *line++ = uchar(qGreen(colour0) + (qGreen(colour1) - qGreen(colour0)) * ones + 0.5);
                *line++ = uchar(qBlue(colour0) + (qBlue(colour1) - qBlue(colour0)) * ones + 0.5);
            } else {
                const uchar grey = uchar(total * perPixel + 0.5);
                *line++ = grey;
                *line++ = grey;
                *line++ = grey;
            }
        }
    }
    return out;
}

bool isPageFormat(QImage::Format format)
{
    return format == QImage::Format_RGB888 || format == QImage::Format_Grayscale8 || format == QImage::Format_Mono;
}

} // namespace

QImage scaledDown(const QImage& image, QSize to)
{
    if (image.isNull() || to.isEmpty())
        return {};
    // Worth it (and every cell at least 2 × 2 pixels) only for bitmaps well above that size.
    const qint64 cellArea = qint64(image.width() / to.width() + 1) * qint64(image.height() / to.height() + 1);
    if (isPageFormat(image.format()) && image.width() >= 2 * to.width() && image.height() >= 2 * to.height()
        && image.height() / to.height() < kMaxBandRows && cellArea * 255 <= qint64(UINT32_MAX))
        return areaAverage(image, to);
    return image.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage thumbnailOf(const QImage& image, int size)
{
    if (image.isNull() || size <= 0)
        return {};
    const QSize to = image.size().scaled(size, size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return scaledDown(image, to).convertToFormat(QImage::Format_RGB888);
}

} // namespace tavimo
