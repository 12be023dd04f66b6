#pragma once
// A page reduced to a small grey picture for the processing decisions: each cell is the mean of
// factor × factor pixels (grey: 0.30 R + 0.59 G + 0.11 B), and optionally the mean colourfulness
// (largest minus smallest channel) of the same pixels. Works on the three page formats.

#include <QImage>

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
};

GreyImage reduceToGrey(const QImage& image, int factor, bool withChroma = false);

// The threshold that splits a histogram of 256 levels into two classes best (Otsu): levels
// below it are the dark class.
int otsuThreshold(const std::vector<std::uint32_t>& histogram);

} // namespace tavimo
