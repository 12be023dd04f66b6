#include "processing/ShearRotation.h"

#include "processing/RowLoops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tavimo {

namespace {

// Interpolation weights are in 1/128: a pixel between p0 and p1 at w/128 of the way is
// (p0 (128 − w) + p1 w + 64) / 128, which stays within 16 bits; a position to 1/128 of a pixel
// is finer than anything a page shows.
constexpr int kOne = 128;

// A fractional offset as whole pixels and a weight for the next pixel (0 … 127).
struct Step {
    int whole;
    int weight;
};

Step stepOf(double offset)
{
    double whole = std::floor(offset);
    int weight = int(std::lround((offset - whole) * kOne));
    if (weight == kOne) {
        whole += 1;
        weight = 0;
    }
    return {int(whole), weight};
}

TAVIMO_ROW_LOOP void blendShifted(const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1, int bytes,
                                  int weight, std::uint8_t* __restrict out)
{
    const std::uint16_t w1 = std::uint16_t(weight), w0 = std::uint16_t(kOne - weight);
    for (int i = 0; i < bytes; ++i)
        out[i] = std::uint8_t((p0[i] * w0 + p1[i] * w1 + kOne / 2) >> 7);
}

TAVIMO_ROW_LOOP void blendColumns(const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1,
                                  const std::uint8_t* __restrict weight, int bytes, std::uint8_t* __restrict out)
{
    for (int i = 0; i < bytes; ++i) {
        const std::uint16_t w1 = weight[i];
        out[i] = std::uint8_t((p0[i] * std::uint16_t(kOne - w1) + p1[i] * w1 + kOne / 2) >> 7);
    }
}

// out[i] = in at i + offset (pixels of channels bytes), linear between neighbours; fill outside.
void shiftRow(const std::uint8_t* in, int inWidth, std::uint8_t* out, int outWidth, int channels, double offset,
              std::uint8_t fill)
{
    const Step step = stepOf(offset);
    // Pixels whose two sources are both inside the row.
    const int from = std::clamp(-step.whole, 0, outWidth);
    const int to = std::clamp(inWidth - 1 - step.whole, from, outWidth);
    const auto sample = [&](int s, int c) { return s >= 0 && s < inWidth ? in[s * channels + c] : fill; };
    const auto edge = [&](int i) {
        const int s = i + step.whole;
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = std::uint8_t(
                (sample(s, c) * (kOne - step.weight) + sample(s + 1, c) * step.weight + kOne / 2) >> 7);
    };
    for (int i = 0; i < from; ++i)
        edge(i);
    if (to > from) {
        const std::uint8_t* p0 = in + std::ptrdiff_t(from + step.whole) * channels;
        blendShifted(p0, p0 + channels, (to - from) * channels, step.weight, out + std::ptrdiff_t(from) * channels);
    }
    for (int i = to; i < outWidth; ++i)
        edge(i);
}

} // namespace

QImage rotateByShears(const QImage& image, double degrees, int fill)
{
    const bool colour = image.format() == QImage::Format_RGB888;
    if ((!colour && image.format() != QImage::Format_Grayscale8) || !(std::abs(degrees) <= kMaxShearDegrees))
        return {};
    const int channels = colour ? 3 : 1;
    const int w = image.width(), h = image.height();
    const std::uint8_t background = std::uint8_t(std::clamp(fill, 0, 255));
    const double theta = degrees * M_PI / 180.0;
    // Clockwise as seen (y down): (x, y) → (x cos θ − y sin θ, x sin θ + y cos θ), which is a
    // horizontal shear by a, a vertical one by b and the horizontal one again.
    const double a = -std::tan(theta / 2);
    const double b = std::sin(theta);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    // The first two passes work on wider (and the first on taller) canvases, so that nothing the
    // next pass reaches for is cut off.
    const int padX = int(std::ceil(std::abs(a) * (cy + 1))) + 2;
    const int w1 = w + 2 * padX;
    const int padY = int(std::ceil(std::abs(b) * (w1 / 2.0 + 1))) + 2;
    const int h1 = h + 2 * padY;
    const std::size_t stride = std::size_t(w1) * channels;

    // Pass 2, the vertical shear, moves column i by its own offset, so each column has its own
    // pair of rows of pass 1 and its own weight; columns reading the same rows form a run.
    struct Run {
        int from, to, rows;   // columns [from, to) read rows j + rows and j + rows + 1
    };
    std::vector<Run> runs;
    std::vector<std::uint8_t> weights(stride);
    for (int i = 0; i < w1; ++i) {
        const Step step = stepOf(padY - b * (i - padX - cx));
        std::fill_n(weights.begin() + std::ptrdiff_t(i) * channels, channels, std::uint8_t(step.weight));
        if (runs.empty() || runs.back().rows != step.whole)
            runs.push_back({i, i + 1, step.whole});
        else
            runs.back().to = i + 1;
    }
    int fewest = runs.front().rows, most = runs.front().rows;
    for (const Run& run : runs) {
        fewest = std::min(fewest, run.rows);
        most = std::max(most, run.rows);
    }
    // Output row j needs rows j + fewest … j + most + 1 of pass 1: they are made as the window
    // moves down and kept in a ring of that many rows (a few MB, not a second page).
    const int window = most - fewest + 2;
    std::vector<std::uint8_t> ring(stride * std::size_t(window));
    const auto ringRow = [&](int r) { return ring.data() + stride * std::size_t(r % window); };
    int made = std::max(0, fewest);   // the next row of pass 1 to make
    const auto makeFirstPassRow = [&](int r) {
        // Pass 1, the horizontal shear: row r of the tall canvas is source row r − padY shifted.
        std::uint8_t* row = ringRow(r);
        if (r < padY || r >= padY + h) {
            std::fill_n(row, stride, background);
            return;
        }
        const double y = (r - padY) - cy;
        shiftRow(image.constScanLine(r - padY), w, row, w1, channels, -padX - a * y, background);
    };
    std::vector<std::uint8_t> second(stride);
    QImage out(w, h, image.format());
    for (int j = 0; j < h; ++j) {
        const int last = std::min(h1 - 1, j + most + 1);
        for (; made <= last; ++made)
            makeFirstPassRow(made);
        for (const Run& run : runs) {
            const std::size_t at = std::size_t(run.from) * channels;
            const int bytes = (run.to - run.from) * channels;
            const int r0 = j + run.rows;
            if (r0 < 0 || r0 + 1 >= h1) {   // beyond the padding: cannot happen, but stay inside
                std::fill_n(second.data() + at, bytes, background);
                continue;
            }
            blendColumns(ringRow(r0) + at, ringRow(r0 + 1) + at, weights.data() + at, bytes, second.data() + at);
        }
        // Pass 3, the horizontal shear again, straight onto the page's own size.
        shiftRow(second.data(), w1, out.scanLine(j), w, channels, padX - a * (j - cy), background);
    }
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

} // namespace tavimo
