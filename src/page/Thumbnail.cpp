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
// up to kMaxBandRows rows.
constexpr int kMaxBandRows = 65535 / 255;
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
                const std::size_t n = std::size_t(width) * channels;
                for (std::size_t i = 0; i < n; ++i)
                    s[i] = std::uint16_t(s[i] + row[i]);
            }
        }
        uchar* line = out.scanLine(oy);
        for (int ox = 0; ox < to.width(); ++ox) {
            const int x0 = xs[std::size_t(ox)], x1 = xs[std::size_t(ox) + 1];
            const std::uint64_t count = std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0);
            std::uint64_t total[3] = {0, 0, 0};
            for (int x = x0; x < x1; ++x)
                for (std::size_t c = 0; c < channels; ++c)
                    total[c] += sums[std::size_t(x) * channels + c];
            if (format == QImage::Format_Mono) {
                const std::uint64_t ones = total[0], zeros = count - ones;
                const int c0[3] = {qRed(colour0), qGreen(colour0), qBlue(colour0)};
                const int c1[3] = {qRed(colour1), qGreen(colour1), qBlue(colour1)};
                for (int c = 0; c < 3; ++c)
                    *line++ = uchar((zeros * std::uint64_t(c0[c]) + ones * std::uint64_t(c1[c]) + count / 2) / count);
            } else {
                for (int c = 0; c < 3; ++c)
                    *line++ = uchar((total[channels == 3 ? c : 0] + count / 2) / count);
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

QImage thumbnailOf(const QImage& image, int size)
{
    if (image.isNull() || size <= 0)
        return {};
    const QSize to = image.size().scaled(size, size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Worth it (and every cell at least 2 × 2 pixels) only for pages well above thumbnail size.
    if (isPageFormat(image.format()) && image.width() >= 2 * to.width() && image.height() >= 2 * to.height()
        && image.height() / to.height() < kMaxBandRows)
        return areaAverage(image, to);
    return image.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
}

} // namespace tavimo
