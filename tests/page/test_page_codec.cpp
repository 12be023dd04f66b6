/*
 * Checks that pagecodec reads back every tested format and shape byte for byte, row padding
 * included, in a file no larger than a header plus the raw rows. It checks that scan-like pages
 * shrink below set ratios, while uniform noise gets an empty Encoded and is kept as raw rows. It
 * also checks that damaged or foreign files are refused, and that single damaged bytes never crash
 * decode. The helpers set every byte of an image from a fill function: seeded noise, one flat
 * value, or a synthetic scan of tinted paper, text blocks and a smooth picture with Gaussian
 * grain.
 */
#include "page/PageCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace tavimo {
namespace {

using pagecodec::kHeaderBytes;

// Every byte of the bitmap (row padding too) from fill(x, y, byte index in the row).
template <class Fill>
QImage made(int w, int h, QImage::Format format, Fill fill)
{
    // QImage leaves its buffer uninitialised, so the loop sets every byte; whole-buffer
    // comparisons then do not depend on leftover memory.
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        // bytesPerLine includes the padding: RGB888 at width 333 has 999 pixel bytes in a
        // 1000-byte line, since QImage aligns lines to 32 bits.
        for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
            row[i] = fill(y, i);
    }
    return image;
}

QImage noise(int w, int h, QImage::Format format, unsigned seed)
{
    std::mt19937 random(seed);
    // The top 8 bits of each mt19937 output give one byte, and the fixed seed gives the same image
    // on every run.
    return made(w, h, format, [&](int, qsizetype) { return uchar(random() >> 24); });
}

QImage flat(int w, int h, QImage::Format format, uchar value)
{
    return made(w, h, format, [=](int, qsizetype) { return value; });
}

// What a scanner sees: tinted paper with Gaussian grain, dark strokes of text, a smooth picture.
QImage scanned(int w, int h, QImage::Format format, double sigma)
{
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0.0, sigma);
    const int channels = format == QImage::Format_RGB888 ? 3 : 1;
    const uchar tint[3] = {246, 242, 233};
    return made(w, h, format, [&](int y, qsizetype i) {
        // Maps the byte index to a pixel and a channel: in RGB888, byte 7 is x = 2, c = 1. Padding
        // bytes get an x past the width and are filled like pixels.
        const int x = int(i / channels), c = int(i % channels);
        double v = tint[c];
        // Text blocks cover rows 0–13 of every 40 and columns 0–14 of every 23, with every fifth
        // block left blank; the block at x = 0, y = 0 has (0 + 0) % 5 == 0, so it stays paper.
        if (y % 40 < 14 && x % 23 < 15 && (x / 23 + y / 40) % 5 != 0)
            v = 40;                                                 // text
        else if (y > h / 2 && x > w / 4 && x < 3 * w / 4)
            v = 128 + 90 * std::sin(x * 0.02 + c) * std::cos(y * 0.015);   // picture
        // std::lround returns long, so the clamp bounds are long too.
        return uchar(std::clamp(std::lround(v + grain(random)), 0L, 255L));
    });
}

std::string bytesOf(const QImage& image)
{
    // Takes the whole buffer, padding included, so comparisons also check the padding bytes.
    return std::string(reinterpret_cast<const char*>(image.constBits()), std::size_t(image.sizeInBytes()));
}

// The file the page store writes: encoded, or a header and the rows as they are.
std::string fileOf(const QImage& image)
{
    const pagecodec::Encoded encoded = pagecodec::encode(image);
    // An empty Encoded means encode kept nothing, and the file holds the rows as they are.
    return encoded.empty() ? pagecodec::rowsHeader(image) + bytesOf(image) : std::string(encoded.data(), encoded.size);
}

QImage blankLike(const QImage& image)
{
    QImage out(image.width(), image.height(), image.format());
    // The 0x5A fill means a decode that skips any byte, padding included, fails the comparison.
    std::memset(out.bits(), 0x5A, std::size_t(out.sizeInBytes()));
    return out;
}

TEST(PageCodec, EveryFormatAndShapeReadsBackBitExactAndNeverGrows)
{
    struct Case {
        const char* name;
        QImage image;
    };
    const Case cases[] = {
        {"colour noise, odd width", noise(333, 41, QImage::Format_RGB888, 1)},
        {"grey noise, odd width", noise(301, 37, QImage::Format_Grayscale8, 2)},
        {"1-bit noise, width not a multiple of 8", noise(2483, 19, QImage::Format_Mono, 3)},
        {"32-bit pixels", noise(97, 23, QImage::Format_ARGB32, 4)},
        {"colour, one row", scanned(1001, 1, QImage::Format_RGB888, 2.5)},
        {"grey, one column", scanned(1, 500, QImage::Format_Grayscale8, 2.5)},
        {"colour, one pixel", noise(1, 1, QImage::Format_RGB888, 5)},
        {"colour flat", flat(517, 213, QImage::Format_RGB888, 0xF3)},
        {"grey flat black", flat(640, 480, QImage::Format_Grayscale8, 0)},
        {"1-bit flat white", flat(2480, 350, QImage::Format_Mono, 0xFF)},
        {"colour scan", scanned(1237, 311, QImage::Format_RGB888, 2.5)},
        {"grey scan", scanned(1237, 311, QImage::Format_Grayscale8, 2.5)},
        {"1-bit scan", scanned(1237, 311, QImage::Format_Grayscale8, 2.5)
                           .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)},
        {"colour noise at the edges of the byte range", made(203, 61, QImage::Format_RGB888, [](int y, qsizetype i) {
             // Only the byte values 0, 1 and 255 appear, at both ends of the range.
             return uchar((i + y) % 3 == 0 ? 0 : ((i * 7 + y) % 2 ? 255 : 1));
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fileOf(c.image);
        const std::size_t raw = std::size_t(c.image.sizeInBytes());
        // The bound is the unencoded fallback: a header plus the raw bytes.
        EXPECT_LE(file.size(), kHeaderBytes + raw);
        QImage back = blankLike(c.image);
        ASSERT_TRUE(pagecodec::decode(file.data(), file.size(), back));
        EXPECT_EQ(bytesOf(back), bytesOf(c.image));   // padding bytes included
    }
}

TEST(PageCodec, ScannedPaperShrinksAndNoiseStaysAsItIs)
{
    struct Case {
        const char* name;
        QImage image;
        double atMost;   // of the raw size
    };
    const Case cases[] = {
        {"colour scan", scanned(1600, 800, QImage::Format_RGB888, 2.5), 0.55},
        {"grey scan", scanned(1600, 800, QImage::Format_Grayscale8, 2.5), 0.55},
        {"1-bit scan", scanned(1600, 800, QImage::Format_Grayscale8, 2.5).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither), 0.2},
        {"white colour page", flat(2480, 300, QImage::Format_RGB888, 0xFF), 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pagecodec::Encoded encoded = pagecodec::encode(c.image);
        ASSERT_FALSE(encoded.empty());
        EXPECT_LE(double(encoded.size), c.atMost * double(c.image.sizeInBytes()));
    }
    // Uniform noise has nothing to predict: the rows are kept as they are.
    EXPECT_TRUE(pagecodec::encode(noise(800, 200, QImage::Format_RGB888, 9)).empty());
    EXPECT_TRUE(pagecodec::encode(noise(800, 200, QImage::Format_Mono, 9)).empty());
}

TEST(PageCodec, DamagedOrForeignFilesAreRefused)
{
    const QImage image = scanned(300, 120, QImage::Format_RGB888, 2.5);
    const std::string good = fileOf(image);
    // Makes sure the damage cases below hit the encoded stream; rows covers the unencoded layout
    // separately.
    ASSERT_NE(good.size(), kHeaderBytes + std::size_t(image.sizeInBytes()));   // encoded
    const std::string rows = pagecodec::rowsHeader(image) + bytesOf(image);
    struct Case {
        const char* name;
        std::string file;
    };
    auto changed = [](std::string s, std::size_t at, char to) {
        s[at] = to;
        return s;
    };
    // Each case changes the byte at the offset its name describes: magic at 0, version at 4,
    // method at 5, width at 8 and height at 12.
    const Case cases[] = {
        {"empty", std::string()},
        {"header only", good.substr(0, kHeaderBytes)},
        {"cut short", good.substr(0, good.size() - 9)},
        {"bytes after the end", good + "xyz"},
        {"other magic", changed(good, 0, 'X')},
        {"newer version", changed(good, 4, char(pagecodec::kVersion + 1))},
        {"unknown method", changed(good, 5, 7)},
        {"other width", changed(good, 8, char(image.width() + 1))},
        {"other height", changed(good, 12, char(image.height() - 1))},
        {"rows cut short", rows.substr(0, rows.size() - 1)},
        {"rows too long", rows + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage back = blankLike(image);
        EXPECT_FALSE(pagecodec::decode(c.file.data(), c.file.size(), back));
    }
    // Every single damaged byte of the stream is either refused or read without a crash.
    for (std::size_t at = kHeaderBytes; at < good.size(); at += 7) {
        QImage back = blankLike(image);
        pagecodec::decode(changed(good, at, char(good[at] ^ 0x55)).data(), good.size(), back);
    }
}

} // namespace
} // namespace tavimo
