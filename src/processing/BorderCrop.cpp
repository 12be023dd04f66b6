#include "processing/BorderCrop.h"

#include "processing/Deskew.h"
#include "processing/GreyImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavimo {

namespace {

// Paper is at least this much lighter than the background around it (mean levels).
constexpr int kMinContrast = 40;
// A row is part of the sheet when its paper spans at least this share of the widest row.
constexpr double kMinRowShare = 0.5;
// The sheet is at least this share of the scan in each direction.
constexpr double kMinSheetShare = 0.2;
// A paper run shorter than this (cells) is noise in the background.
constexpr int kMinRun = 3;
// How far (cells, root mean square) a side's edge may stray from a straight line.
constexpr double kMaxEdgeResidual = 1.5;
// Sheets turned by less than this are cut without turning (the cut stays inside the paper).
constexpr double kMinTurnDegrees = 0.15;

struct Rows {
    std::vector<int> left;    // first paper cell of each row, −1 for none
    std::vector<int> right;   // last paper cell of each row
};

Rows paperRows(const GreyImage& grey, int threshold)
{
    Rows rows{std::vector<int>(std::size_t(grey.height), -1), std::vector<int>(std::size_t(grey.height), -1)};
    for (int y = 0; y < grey.height; ++y) {
        const std::uint8_t* g = grey.grey.data() + std::size_t(y) * grey.width;
        int run = 0;
        for (int x = 0; x < grey.width; ++x) {
            run = g[x] >= threshold ? run + 1 : 0;
            if (run == kMinRun) {
                rows.left[std::size_t(y)] = x - kMinRun + 1;
                break;
            }
        }
        run = 0;
        for (int x = grey.width - 1; x >= 0; --x) {
            run = g[x] >= threshold ? run + 1 : 0;
            if (run == kMinRun) {
                rows.right[std::size_t(y)] = x + kMinRun - 1;
                break;
            }
        }
    }
    return rows;
}

// The rows that belong to the sheet: first and last row whose span is wide enough.
bool sheetRows(const Rows& rows, int& top, int& bottom)
{
    int widest = 0;
    for (std::size_t y = 0; y < rows.left.size(); ++y)
        if (rows.left[y] >= 0)
            widest = std::max(widest, rows.right[y] - rows.left[y] + 1);
    top = -1;
    bottom = -1;
    for (std::size_t y = 0; y < rows.left.size(); ++y) {
        if (rows.left[y] >= 0 && rows.right[y] - rows.left[y] + 1 >= kMinRowShare * widest) {
            if (top < 0)
                top = int(y);
            bottom = int(y);
        }
    }
    return top >= 0 && widest > 0;
}

// Least-squares slope dx/dy of one side's edge over the middle of the sheet's rows.
double edgeSlope(const std::vector<int>& edge, int top, int bottom, double& residual)
{
    const int from = top + (bottom - top) / 5;
    const int to = bottom - (bottom - top) / 5;
    double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
    for (int y = from; y <= to; ++y) {
        const int x = edge[std::size_t(y)];
        if (x < 0)
            continue;
        n += 1;
        sy += y;
        sx += x;
        syy += double(y) * y;
        sxy += double(y) * x;
    }
    residual = 1e9;
    const double det = n * syy - sy * sy;
    if (n < 8 || det <= 0)
        return 0;
    const double slope = (n * sxy - sy * sx) / det;
    const double offset = (sx - slope * sy) / n;
    double squares = 0;
    for (int y = from; y <= to; ++y) {
        const int x = edge[std::size_t(y)];
        if (x >= 0)
            squares += (x - slope * y - offset) * (x - slope * y - offset);
    }
    residual = std::sqrt(squares / n);
    return slope;
}

struct Found {
    int threshold = 0;
    int top = 0, bottom = 0, left = 0, right = 0;   // cells, inclusive: the paper only
    double slope = 0;
};

// The sheet on a grey copy with a given threshold (or one found here when threshold is 0).
std::optional<Found> findOnGrey(const GreyImage& grey, int threshold)
{
    if (grey.width < 16 || grey.height < 16)
        return std::nullopt;
    if (threshold == 0) {
        std::vector<std::uint32_t> histogram(256, 0);
        for (const std::uint8_t g : grey.grey)
            ++histogram[g];
        threshold = otsuThreshold(histogram);
        double dark = 0, darkN = 0, light = 0, lightN = 0;
        for (int i = 0; i < 256; ++i) {
            (i < threshold ? dark : light) += double(i) * histogram[std::size_t(i)];
            (i < threshold ? darkN : lightN) += histogram[std::size_t(i)];
        }
        if (darkN == 0 || lightN == 0 || light / lightN - dark / darkN < kMinContrast)
            return std::nullopt;
    }
    const Rows rows = paperRows(grey, threshold);
    Found f;
    f.threshold = threshold;
    if (!sheetRows(rows, f.top, f.bottom))
        return std::nullopt;
    double leftResidual = 0, rightResidual = 0;
    const double leftSlope = edgeSlope(rows.left, f.top, f.bottom, leftResidual);
    const double rightSlope = edgeSlope(rows.right, f.top, f.bottom, rightResidual);
    // A sheet's sides are straight lines; the edges of shapes in a picture are not.
    if (leftResidual > kMaxEdgeResidual || rightResidual > kMaxEdgeResidual)
        return std::nullopt;
    if (std::abs(leftSlope - rightSlope) < 0.01)
        f.slope = (leftSlope + rightSlope) / 2;
    else
        f.slope = leftResidual <= rightResidual ? leftSlope : rightSlope;
    // The paper-only rectangle: inside every sheet row's span, then only rows that cover it.
    f.left = 0;
    f.right = grey.width - 1;
    for (int y = f.top; y <= f.bottom; ++y) {
        if (rows.left[std::size_t(y)] < 0)
            continue;
        // Rows near the top and bottom edges of a turned sheet are short; they are dropped below.
        if (y - f.top < (f.bottom - f.top) / 10 || f.bottom - y < (f.bottom - f.top) / 10)
            continue;
        f.left = std::max(f.left, rows.left[std::size_t(y)]);
        f.right = std::min(f.right, rows.right[std::size_t(y)]);
    }
    int top = -1, bottom = -1;
    for (int y = f.top; y <= f.bottom; ++y) {
        if (rows.left[std::size_t(y)] >= 0 && rows.left[std::size_t(y)] <= f.left && rows.right[std::size_t(y)] >= f.right) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    if (top < 0 || f.right <= f.left)
        return std::nullopt;
    f.top = top;
    f.bottom = bottom;
    return f;
}

} // namespace

int sheetFactor(int dpi)
{
    return std::max(1, dpi / 75);
}

std::optional<SheetBounds> findSheet(const QImage& image, int dpi)
{
    if (image.isNull())
        return std::nullopt;
    return findSheet(reduceToGrey(image, sheetFactor(dpi)));
}

std::optional<SheetBounds> findSheet(const GreyImage& grey)
{
    const int factor = grey.factor;
    std::optional<Found> f = findOnGrey(grey, 0);
    if (!f)
        return std::nullopt;
    const int w = grey.width;
    const int h = grey.height;
    // No border: the paper reaches every side of the scan.
    if (f->left <= 1 && f->top <= 1 && f->right >= w - 2 && f->bottom >= h - 2)
        return std::nullopt;
    if (f->right - f->left + 1 < kMinSheetShare * w || f->bottom - f->top + 1 < kMinSheetShare * h)
        return std::nullopt;
    SheetBounds bounds;
    // dx/dy of the side edges: negative when the sheet is turned clockwise as it appears (its
    // top leans right), as is deskew's angle for that turn.
    const double degrees = std::atan(f->slope) * 180.0 / M_PI;
    if (std::abs(degrees) >= kMinTurnDegrees && std::abs(degrees) <= kMaxSkewDegrees) {
        bounds.degrees = degrees;
        return bounds;   // the rectangle is found on the turned image (cropBorderImage)
    }
    // Cells to pixels, one cell inside on every side (the edge cells are part background).
    bounds.paper = QRect(QPoint((f->left + 1) * factor, (f->top + 1) * factor),
                         QPoint(f->right * factor - 1, f->bottom * factor - 1));
    return bounds;
}

QImage cropBorderImage(const QImage& image, int dpi)
{
    return cropBorderImage(image, dpi, reduceToGrey(image, sheetFactor(dpi)));
}

QImage cropBorderImage(const QImage& image, int dpi, const GreyImage& grey)
{
    const std::optional<SheetBounds> sheet = findSheet(grey);
    if (!sheet)
        return image;
    return cropToSheet(image, dpi, *sheet);
}

QImage cropToSheet(const QImage& image, int dpi, const SheetBounds& sheet)
{
    QImage source = image;
    QRect paper = sheet.paper;
    if (sheet.degrees != 0) {
        // Turned straight with black corners (background, cut away below), then found again.
        source = rotateImage(image, sheet.degrees, Corners::Black);
        const std::optional<SheetBounds> again = findSheet(source, dpi);
        if (!again || again->degrees != 0)
            return image;
        paper = again->paper;
    }
    paper = paper.intersected(source.rect());
    if (paper.isEmpty() || paper == source.rect())
        return image;
    QImage out = source.copy(paper);
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

PagePtr cropBorderPage(const PagePtr& page)
{
    if (!page)
        return page;
    const QImage image = page->image();
    const QImage cut = cropBorderImage(image, page->dpiY());
    if (cut.isNull() || cut.constBits() == image.constBits())
        return page;
    return Page::create(cut, page->dpiX(), page->dpiY(), page->output());
}

} // namespace tavimo
