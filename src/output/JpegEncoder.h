#pragma once
// One JPEG encode of a bitmap through libjpeg(-turbo): baseline, IJG default settings (4:2:0
// chroma, standard Huffman tables), the given quality with baseline quantisation tables.

#include <QImage>

#include <string>

namespace tavimo {

struct JpegSettings {
    int quality = 90;
    // true: always three components (YCbCr), grey and 1-bit pixels included;
    // false: grey and 1-bit bitmaps give one-component grey JPEGs.
    bool threeComponents = true;
    // JFIF density in dots per inch; 0 keeps the library default (no unit, aspect 1:1).
    int dpiX = 0;
    int dpiY = 0;
};

// Accepts any QImage (other formats are first made 1-bit, grey or RGB888). Throws
// std::runtime_error for a null image or when the library reports an error.
std::string encodeJpeg(const QImage& image, const JpegSettings& settings);

} // namespace tavimo
