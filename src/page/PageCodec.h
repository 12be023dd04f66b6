#pragma once
// The file form of a page bitmap: lossless, and small on scanned paper.
//
// A scan is paper grain and sensor noise over a slowly changing tint, with text and pictures on
// top. Plain deflate finds no repeats in such rows and saves next to nothing. Here each row is
// first replaced by what a predictor could not guess from the pixels left of and above each
// sample (one predictor per row, the one that leaves the smallest remainders: left, up, their
// average or the median edge detector of LOCO-I, chosen on a quarter of the row), then the
// remainders go through zstd at level 1, which Huffman-codes what it finds no repeats for.
// Noise costs a few bits per sample instead of eight; white paper and 1-bit pages shrink to next
// to nothing through zstd's repeats. Reading back undoes the predictor pixel by pixel.
//
// Every file starts with a 24-byte header: "TVPG", the format version, the method (rows as they
// are, or predicted + zstd), the bytes per pixel the predictor used, and the geometry (width,
// height, bytes per line), so a file is never read back into a bitmap of another shape. When the
// encoded rows would not be smaller than the bitmap, the file holds the rows as they are.
//
// The whole row is kept, padding bytes included: the read-back is bit-identical to the bitmap.
// Pure functions; any thread.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavimo::pagecodec {

inline constexpr std::size_t kHeaderBytes = 24;
inline constexpr std::uint8_t kVersion = 1;

enum class Method : std::uint8_t { Rows = 0, Predicted = 1 };

// A file's bytes.
struct Encoded {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    bool empty() const { return size == 0; }
    const char* data() const { return bytes.get(); }
};

// The file of image: header and encoded rows, or empty when the rows are better kept as they
// are (then the file is rowsHeader(image) followed by the bitmap's bytes).
Encoded encode(const QImage& image);
// The header of a file that holds image's rows as they are.
std::string rowsHeader(const QImage& image);

// What a file's header says; method is meaningful only when valid.
struct Header {
    bool valid = false;
    Method method = Method::Rows;
    int bytesPerPixel = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytesPerLine = 0;
};
Header readHeader(const void* data, std::size_t size);

// Decodes a whole file (header included) into image, which must already have the file's
// geometry (width, height, bytes per line). False when the file does not fit the image or is
// damaged; image's pixels are then undefined.
bool decode(const void* file, std::size_t size, QImage& image);

} // namespace tavimo::pagecodec
