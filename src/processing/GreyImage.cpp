/*
 * Builds reduced grey pictures of a page: each request's cells are running sums of factor × factor
 * pixels, filled from one pass over the normalized image's rows and turned into means when a row
 * of cells is complete. Colour rows are first converted into shared grey (and, when any request
 * wants it, colourfulness) row buffers, mono rows are expanded to two grey levels, and grey rows
 * are summed straight from the scan line. cellsInside cuts a finished reduction to a rectangle
 * without reading the page again, and otsuThreshold picks a dark/light split from a 256-level
 * histogram.
 */
#include "processing/GreyImage.h"

#include "page/Page.h"
#include "processing/RowLoops.h"

#include <algorithm>

namespace tavimo {

namespace {

// One colour row as grey levels (and colourfulness when asked), written as plain loops over
// whole rows so that the compiler turns them into vector code.
TAVIMO_ROW_LOOP void greyRow(const uchar* __restrict row, int width, std::uint8_t* __restrict grey,
                             std::uint8_t* __restrict chroma)
{
    for (int x = 0; x < width; ++x) {
        const std::uint16_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
        // 77/150/29 of 256: the usual luma weights in integers (the sum stays below 2^16).
        grey[x] = std::uint8_t(std::uint16_t(77 * r + 150 * g + 29 * b) >> 8);
    }
    // chroma is null when no request wants colourfulness, and then only the grey loop runs.
    if (!chroma)
        return;
    // hi − lo is 0 for any grey pixel and 255 at most, e.g. pure red (255, 0, 0).
    for (int x = 0; x < width; ++x) {
        const std::uint8_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
        const std::uint8_t hi = std::max(std::max(r, g), b);
        const std::uint8_t lo = std::min(std::min(r, g), b);
        chroma[x] = std::uint8_t(hi - lo);
    }
}

void monoRow(const uchar* row, int width, const std::uint8_t level[2], std::uint8_t* grey)
{
    // Pixel x is bit 7 − (x mod 8) of byte x / 8, most significant bit first; e.g. x = 10 reads
    // bit 5 of byte 1, and level turns the bit into grey.
    for (int x = 0; x < width; ++x)
        grey[x] = level[(row[x >> 3] >> (7 - (x & 7))) & 1];
}

// Adds each cell's factor pixels of a grey row to the cell's running sum.
template <int Factor>
inline void addCellsOf(const std::uint8_t* __restrict grey, int cells, std::uint32_t* __restrict sum)
{
    for (int cx = 0; cx < cells; ++cx) {
        std::uint32_t s = 0;
        for (int k = 0; k < Factor; ++k)
            s += grey[cx * Factor + k];
        sum[cx] += s;
    }
}

TAVIMO_ROW_LOOP void addCells(const std::uint8_t* __restrict grey, int factor, int cells, std::uint32_t* __restrict sum)
{
    // Factors 1 to 4 use instances whose inner loop has a fixed count; larger ones run the same
    // sum with a run-time count. Sums build up over the factor rows of one cell row until
    // finishRow clears them.
    switch (factor) {
    case 1: addCellsOf<1>(grey, cells, sum); return;
    case 2: addCellsOf<2>(grey, cells, sum); return;
    case 3: addCellsOf<3>(grey, cells, sum); return;
    case 4: addCellsOf<4>(grey, cells, sum); return;
    default:
        for (int cx = 0; cx < cells; ++cx) {
            std::uint32_t s = 0;
            for (int k = 0; k < factor; ++k)
                s += grey[cx * factor + k];
            sum[cx] += s;
        }
    }
}

// Each sum divided by the cell's area, rounded down: a multiplication by 2^40 / area (rounded
// up) and a shift give the exact quotient for sums below 2^20, far above 255 × any cell's area.
TAVIMO_ROW_LOOP void meansOf(const std::uint32_t* __restrict sum, int cells, std::uint64_t reciprocal,
                             std::uint8_t* __restrict out)
{
    for (int cx = 0; cx < cells; ++cx)
        out[cx] = std::uint8_t((std::uint64_t(sum[cx]) * reciprocal) >> 40);
}

// A reduction being made: the running sums of its current row of cells.
struct Reduction {
    // out is filled one cell row at a time; sum and spread hold the cell row being built,
    // out.width entries each.
    GreyImage out;
    // Whether spread is summed: only for colour pages whose request wants chroma.
    bool chroma = false;
    std::vector<std::uint32_t> sum, spread;
};

void finishRow(Reduction& r, int cy)
{
    const std::uint64_t area = std::uint64_t(r.out.factor) * std::uint64_t(r.out.factor);
    // E.g. factor 2: area 4, reciprocal 2^38, and a full-white sum 1020 gives 1020 × 2^38 >> 40 =
    // 255.
    const std::uint64_t reciprocal = ((std::uint64_t(1) << 40) + area - 1) / area;
    const auto means = [&](std::vector<std::uint32_t>& sum, std::uint8_t* out) {
        // 4096 = 64 × 64, where 255 × 4096 = 1044480 is still below 2^20.
        if (area <= 4096) {
            meansOf(sum.data(), r.out.width, reciprocal, out);
        } else {   // cells of more than 64 × 64 pixels: sums may exceed 2^20
            for (int cx = 0; cx < r.out.width; ++cx)
                out[cx] = std::uint8_t(sum[std::size_t(cx)] / area);
        }
        // addCells only adds, so the sums must be zero before the next cell row starts.
        std::fill(sum.begin(), sum.end(), 0);
    };
    means(r.sum, r.out.grey.data() + std::size_t(cy) * r.out.width);
    if (r.chroma)
        means(r.spread, r.out.chroma.data() + std::size_t(cy) * r.out.width);
}

} // namespace

std::vector<GreyImage> reduceToGrey(const QImage& source, const std::vector<GreyRequest>& wanted)
{
    std::vector<GreyImage> results(wanted.size());
    // Any format other than RGB888 and Mono is read below as one grey byte per pixel; a null image
    // gives each request an empty GreyImage.
    const QImage image = Page::normalized(source);
    if (image.isNull())
        return results;
    const bool colour = image.format() == QImage::Format_RGB888;
    const bool mono = image.format() == QImage::Format_Mono;
    std::vector<Reduction> work;
    work.reserve(wanted.size());
    bool anyChroma = false;
    int rows = 0;
    for (const GreyRequest& request : wanted) {
        Reduction r;
        // A factor below 1 is taken as 1. Sizes round down, so trailing columns and rows are never
        // read; e.g. a 1001-pixel row at factor 4 gives 250 cells.
        const int factor = std::max(1, request.factor);
        r.out.factor = factor;
        r.out.width = image.width() / factor;
        r.out.height = image.height() / factor;
        // A page smaller than one cell gives an empty reduction that still records its factor.
        if (r.out.width <= 0 || r.out.height <= 0)
            r.out = GreyImage{};
        r.out.factor = factor;
        r.out.grey.assign(std::size_t(std::max(0, r.out.width)) * std::max(0, r.out.height), 0);
        // Grey pages have no colour: their chroma is all zero, as asked.
        r.chroma = request.withChroma && !r.out.grey.empty();
        if (r.chroma)
            r.out.chroma.assign(r.out.grey.size(), 0);
        r.sum.assign(std::size_t(std::max(0, r.out.width)), 0);
        if (r.chroma && colour) {
            r.spread.assign(r.sum.size(), 0);
            anyChroma = true;
        }
        // From here r.chroma means that colourfulness is summed, which needs colour input.
        r.chroma = r.chroma && colour;
        // The deepest page row any request needs; rows below it are not read.
        rows = std::max(rows, r.out.height * factor);
        work.push_back(std::move(r));
    }
    // A mono row's bits as grey levels: which index is white comes from the colour table.
    std::uint8_t monoLevel[2] = {255, 0};
    if (mono && image.colorTable().size() >= 2) {
        monoLevel[0] = std::uint8_t(qGray(image.colorTable()[0]));
        monoLevel[1] = std::uint8_t(qGray(image.colorTable()[1]));
    }
    const int width = image.width();
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
    std::vector<std::uint8_t> chroma(anyChroma ? static_cast<std::size_t>(width) : 0);
    for (int y = 0; y < rows; ++y) {
        const uchar* row = image.constScanLine(y);
        const std::uint8_t* g = row;
        if (mono) {
            monoRow(row, width, monoLevel, grey.data());
            g = grey.data();
        } else if (colour) {
            greyRow(row, width, grey.data(), anyChroma ? chroma.data() : nullptr);
            g = grey.data();
        }
        // Each request adds the same grey row into its own sums; one whose cells end above y is
        // skipped.
        for (Reduction& r : work) {
            const int factor = r.out.factor;
            const int cy = y / factor;
            if (cy >= r.out.height)
                continue;
            addCells(g, factor, r.out.width, r.sum.data());
            if (r.chroma)
                addCells(chroma.data(), factor, r.out.width, r.spread.data());
            // The last pixel row of a cell row: e.g. factor 3 completes cell row 1 at y = 5.
            if (y % factor == factor - 1)
                finishRow(r, cy);
        }
    }
    for (std::size_t i = 0; i < work.size(); ++i)
        results[i] = std::move(work[i].out);
    return results;
}

GreyImage reduceToGrey(const QImage& image, int factor, bool withChroma)
{
    std::vector<GreyImage> one = reduceToGrey(image, {GreyRequest{factor, withChroma}});
    return std::move(one.front());
}

GreyImage cellsInside(const GreyImage& grey, const QRect& rect)
{
    GreyImage out;
    const int f = std::max(1, grey.factor);
    out.factor = f;
    if (grey.empty() || rect.isEmpty())
        return out;
    // Start cells round up and end cells round down, so only cells wholly inside rect remain; e.g.
    // f = 4 and columns 5 to 20 give cells 2, 3 and 4, pixels 8 to 19. A rect starting before the
    // page clamps to 0.
    const int x0 = std::max(0, (rect.left() + f - 1) / f);
    const int y0 = std::max(0, (rect.top() + f - 1) / f);
    const int x1 = std::min(grey.width, (rect.right() + 1) / f);    // exclusive
    const int y1 = std::min(grey.height, (rect.bottom() + 1) / f);
    // A rect narrower than one cell, or outside the reduction, gives an empty result.
    if (x1 <= x0 || y1 <= y0)
        return out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.grey.resize(std::size_t(out.width) * out.height);
    if (!grey.chroma.empty())
        out.chroma.resize(out.grey.size());
    for (int y = 0; y < out.height; ++y) {
        const std::size_t from = std::size_t(y + y0) * grey.width + x0;
        std::copy_n(grey.grey.begin() + std::ptrdiff_t(from), out.width, out.grey.begin() + std::ptrdiff_t(y) * out.width);
        if (!grey.chroma.empty())
            std::copy_n(grey.chroma.begin() + std::ptrdiff_t(from), out.width,
                        out.chroma.begin() + std::ptrdiff_t(y) * out.width);
    }
    return out;
}

// histogram must hold at least 256 counts. Each t from 1 to 255 splits levels below t from the
// rest; the t with the largest below × above × (mean difference)² wins, ties keeping the smaller
// t. With all counts in one level, or none, 128 is returned.
int otsuThreshold(const std::vector<std::uint32_t>& histogram)
{
    double total = 0;
    double weighted = 0;
    for (int i = 0; i < 256; ++i) {
        total += histogram[std::size_t(i)];
        weighted += double(i) * histogram[std::size_t(i)];
    }
    double below = 0;
    double belowWeighted = 0;
    double best = -1;
    int threshold = 128;
    for (int t = 1; t < 256; ++t) {
        // Level t − 1 moves into the lower class, so each threshold costs one update.
        below += histogram[std::size_t(t - 1)];
        belowWeighted += double(t - 1) * histogram[std::size_t(t - 1)];
        const double above = total - below;
        if (below == 0 || above == 0)
            continue;
        const double meanBelow = belowWeighted / below;
        const double meanAbove = (weighted - belowWeighted) / above;
        const double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

} // namespace tavimo
