#include "processing/BlankPage.h"

#include "processing/GreyImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavimo {

namespace {

constexpr double kMarginMm = 10.0;
constexpr double kBlockMm = 4.0;        // blocks are counted two by two (8 mm windows)
constexpr double kMarkMm2 = 0.4;        // the ink of a small printed mark
constexpr double kInkShare = 0.78;      // ink is darker than 78 % of the paper's level ...
constexpr int kMinInkDrop = 30;         // ... and at least this many levels below it
constexpr int kInkChroma = 60;          // or this colourful beyond the paper's own colour

} // namespace

int blankFactor(int dpi)
{
    return std::max(1, int(std::lround(std::clamp(dpi, 50, 2400) / 100.0)));
}

BlankMeasure measureBlank(const QImage& image, int dpi)
{
    return measureBlank(reduceToGrey(image, blankFactor(dpi), true), dpi);
}

BlankMeasure measureBlank(const GreyImage& grey, int dpi)
{
    BlankMeasure m;
    dpi = std::clamp(dpi, 50, 2400);
    const int factor = grey.factor;
    const double cellsPerMm = dpi / 25.4 / factor;
    const double cellMm2 = 1.0 / (cellsPerMm * cellsPerMm);
    m.inkNeeded = std::max(3, int(std::lround(kMarkMm2 / cellMm2)));
    const int margin = int(std::lround(kMarginMm * cellsPerMm));
    const int x0 = margin, y0 = margin, x1 = grey.width - margin, y1 = grey.height - margin;
    if (x1 - x0 < 4 || y1 - y0 < 4)
        return m;   // nothing left inside the margin: no ink found
    // The paper's level: the 90th percentile of the grey inside the margin.
    std::vector<std::uint32_t> histogram(256, 0), chromaHistogram(256, 0);
    const bool colour = !grey.chroma.empty();
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            ++histogram[grey.at(x, y)];
            if (colour)
                ++chromaHistogram[grey.chroma[std::size_t(y) * grey.width + x]];
        }
    const auto percentile = [](const std::vector<std::uint32_t>& h, double share) {
        double total = 0;
        for (const auto n : h)
            total += n;
        double seen = 0;
        for (int i = 0; i < 256; ++i) {
            seen += h[std::size_t(i)];
            if (seen >= share * total)
                return i;
        }
        return 255;
    };
    m.paperLevel = percentile(histogram, 0.9);
    const int paperChroma = colour ? percentile(chromaHistogram, 0.5) : 0;
    const int inkBelow = std::min(int(m.paperLevel * kInkShare), m.paperLevel - kMinInkDrop);
    const int w = x1 - x0, h = y1 - y0;
    std::vector<std::uint8_t> ink(std::size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t at = std::size_t(y + y0) * grey.width + (x + x0);
            const bool dark = grey.grey[at] < inkBelow;
            const bool coloured = colour && grey.chroma[at] >= paperChroma + kInkChroma;
            ink[std::size_t(y) * w + x] = dark || coloured;
        }
    // Ink cells with two inked neighbours (part of a stroke), counted per block.
    const int block = std::max(2, int(std::lround(kBlockMm * cellsPerMm)));
    const int bw = (w + block - 1) / block, bh = (h + block - 1) / block;
    std::vector<int> counts(std::size_t(bw) * bh, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!ink[std::size_t(y) * w + x])
                continue;
            int neighbours = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dx || dy) && nx >= 0 && ny >= 0 && nx < w && ny < h && ink[std::size_t(ny) * w + nx])
                        ++neighbours;
                }
            if (neighbours >= 2)
                ++counts[std::size_t(y / block) * bw + x / block];
        }
    // Two by two blocks, so that a mark on a block's edge counts whole.
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            int sum = 0;
            for (int dy = 0; dy < 2 && by + dy < bh; ++dy)
                for (int dx = 0; dx < 2 && bx + dx < bw; ++dx)
                    sum += counts[std::size_t(by + dy) * bw + bx + dx];
            m.mostInk = std::max(m.mostInk, sum);
        }
    return m;
}

bool isBlankPage(const QImage& image, int dpi)
{
    return measureBlank(image, dpi).blank();
}

bool isBlankPage(const Page& page)
{
    return isBlankPage(page.image(), page.dpiY());
}

} // namespace tavimo
