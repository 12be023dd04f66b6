#pragma once
// A page reduced to a small grey picture for the processing decisions: each cell is the mean of
// factor × factor pixels (grey: 0.30 R + 0.59 G + 0.11 B), and optionally the mean colourfulness
// (largest minus smallest channel) of the same pixels. Works on the three page formats.
//
// Several reductions of one page are made in a single pass over its rows (the page is read once
// however many steps look at it); each is the same as the one made alone. A reduction of a page
// also serves a part of it: cellsInside gives the cells wholly inside a rectangle of the page,
// which is the part's own reduction when the rectangle starts on a cell boundary.

#include <QImage>
#include <QRect>

#include <cstdint>
#include <vector>

namespace tavimo {

struct GreyImage {
    int width = 0;
    int height = 0;
    int factor = 1;
    std::vector<std::uint8_t> grey;
    std::vector<std::uint8_t> chroma;   // empty unless asked for (and zero for grey pages)

    std::uint8_t at(int x, int y) const { return grey[std::size_t(y) * width + x]; }
    bool empty() const { return width <= 0 || height <= 0; }
};

struct GreyRequest {
    int factor = 1;
    bool withChroma = false;
};

GreyImage reduceToGrey(const QImage& image, int factor, bool withChroma = false);
// One reduction per request, in the order asked, from one pass over the image's rows.
std::vector<GreyImage> reduceToGrey(const QImage& image, const std::vector<GreyRequest>& wanted);

// The cells of grey (a reduction of a page) that lie wholly inside rect, in page pixels.
GreyImage cellsInside(const GreyImage& grey, const QRect& rect);

// The threshold that splits a histogram of 256 levels into two classes best (Otsu): levels
// below it are the dark class.
int otsuThreshold(const std::vector<std::uint32_t>& histogram);

} // namespace tavimo
