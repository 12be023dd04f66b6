/*
 * Converts the frames SANE delivered for one page into a QImage. fromFrames checks the frames and
 * takes the number of complete lines common to all of them. It then hands off to fromGray for one
 * grey frame, fromRgb for one interleaved colour frame, or fromSeparate for three single-colour
 * frames. Each converter checks that a line holds its pixels, allocates through newBitmap and
 * copies line by line, reducing 16-bit samples to their high byte. Every failure returns a null
 * image and stores its text through fail.
 */
#include "platform/scanner/SaneImage.h"

#include "page/BitmapPool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavimo {

namespace {

// A 16-bit sample arrives in the machine's byte order; the high byte is what we keep.
inline uchar highByte(const uchar* sample)
{
    // memcpy reads the two bytes without needing alignment; on a little-endian machine the bytes
    // 0x34 0x12 give 0x1234, and 0x12 is kept.
    std::uint16_t value;
    std::memcpy(&value, sample, 2);
    return uchar(value >> 8);
}

// The text is stored only when error is non-null.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

int SaneImage::completeLines(const SaneFrame& frame)
{
    if (frame.bytesPerLine <= 0)
        return 0;
    // Only whole lines count: 1000 bytes at 300 per line are 3 lines, and the last 100 bytes are
    // dropped; a known line count of 2 then limits this to 2, while an unknown count (-1) keeps 3.
    const int received = int(frame.bytes.size() / frame.bytesPerLine);
    return frame.lines < 0 ? received : std::min(frame.lines, received);
}

QImage SaneImage::fromFrames(const std::vector<SaneFrame>& frames, QString* error)
{
    if (frames.empty()) {
        fail(error, QStringLiteral("no frame"));
        return {};
    }
    const SaneFrame& first = frames.front();
    if (first.pixelsPerLine <= 0 || first.bytesPerLine <= 0) {
        fail(error, QStringLiteral("frame without pixels"));
        return {};
    }
    // The shortest frame decides, so no channel of a three-pass scan is read past its end.
    int lines = completeLines(first);
    for (const SaneFrame& f : frames)
        lines = std::min(lines, completeLines(f));
    if (lines <= 0) {
        fail(error, QStringLiteral("frame without lines"));
        return {};
    }
    // Only the first frame's depth is checked here; fromSeparate compares the others with it.
    if (first.depth != 1 && first.depth != 8 && first.depth != 16) {
        fail(error, QStringLiteral("unsupported depth %1").arg(first.depth));
        return {};
    }

    if (frames.size() == 1 && first.format == SaneFrame::Format::Gray)
        return fromGray(first, lines, error);
    if (frames.size() == 1 && first.format == SaneFrame::Format::Rgb)
        return fromRgb(first, lines, error);
    if (frames.size() == 3)
        return fromSeparate(frames, lines, error);
    fail(error, QStringLiteral("unsupported frame sequence"));
    return {};
}

QImage SaneImage::fromGray(const SaneFrame& f, int lines, QString* error)
{
    const int width = f.pixelsPerLine;
    // 1-bit width 10 packs into 2 bytes and 16-bit width 10 takes 20; any padding beyond this in
    // bytesPerLine is skipped because each line starts at y * bytesPerLine.
    const qsizetype needed = f.depth == 1 ? (width + 7) / 8 : qsizetype(width) * (f.depth / 8);
    if (needed > f.bytesPerLine) {
        fail(error, QStringLiteral("line shorter than its pixels"));
        return {};
    }
    if (f.depth == 1) {
        QImage image = newBitmap(width, lines, QImage::Format_Mono);
        if (image.isNull()) {
            fail(error, QStringLiteral("page too large"));
            return {};
        }
        // SANE 1-bit: a set bit is black. Bits are packed most significant first, as in Format_Mono.
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        for (int y = 0; y < lines; ++y)
            std::memcpy(image.scanLine(y), f.bytes.constData() + qsizetype(y) * f.bytesPerLine, size_t(needed));
        return image;
    }
    QImage image = newBitmap(width, lines, QImage::Format_Grayscale8);
    if (image.isNull()) {
        fail(error, QStringLiteral("page too large"));
        return {};
    }
    for (int y = 0; y < lines; ++y) {
        const uchar* src = reinterpret_cast<const uchar*>(f.bytes.constData()) + qsizetype(y) * f.bytesPerLine;
        uchar* dst = image.scanLine(y);
        if (f.depth == 8) {
            std::memcpy(dst, src, size_t(width));
        } else {
            for (int x = 0; x < width; ++x)
                dst[x] = highByte(src + 2 * x);
        }
    }
    return image;
}

QImage SaneImage::fromRgb(const SaneFrame& f, int lines, QString* error)
{
    if (f.depth == 1) {
        fail(error, QStringLiteral("1-bit colour is not supported"));
        return {};
    }
    const int width = f.pixelsPerLine;
    const int sampleBytes = f.depth / 8;
    // Three interleaved samples per pixel, each 1 or 2 bytes: width 100 at 16 bits needs 600 bytes
    // per line.
    if (qsizetype(width) * 3 * sampleBytes > f.bytesPerLine) {
        fail(error, QStringLiteral("line shorter than its pixels"));
        return {};
    }
    QImage image = newBitmap(width, lines, QImage::Format_RGB888);
    if (image.isNull()) {
        fail(error, QStringLiteral("page too large"));
        return {};
    }
    for (int y = 0; y < lines; ++y) {
        const uchar* src = reinterpret_cast<const uchar*>(f.bytes.constData()) + qsizetype(y) * f.bytesPerLine;
        uchar* dst = image.scanLine(y);
        if (sampleBytes == 1) {
            std::memcpy(dst, src, size_t(width) * 3);
        } else {
            // Runs over samples, not pixels: sample i of a line sits at byte 2 * i, whatever its
            // channel.
            for (int i = 0; i < width * 3; ++i)
                dst[i] = highByte(src + 2 * i);
        }
    }
    return image;
}

QImage SaneImage::fromSeparate(const std::vector<SaneFrame>& frames, int lines, QString* error)
{
    const SaneFrame* channel[3] = {nullptr, nullptr, nullptr};
    for (const SaneFrame& f : frames) {
        const int c = f.format == SaneFrame::Format::Red ? 0
                    : f.format == SaneFrame::Format::Green ? 1
                    : f.format == SaneFrame::Format::Blue ? 2 : -1;
        // Rejects a Gray or Rgb frame among the three and any repeated channel; because fromFrames
        // passes exactly three frames, every entry of channel is set after this loop.
        if (c < 0 || channel[c]) {
            fail(error, QStringLiteral("unsupported frame sequence"));
            return {};
        }
        channel[c] = &f;
    }
    const int width = frames.front().pixelsPerLine;
    for (const SaneFrame* f : channel) {
        if (f->depth == 1 || f->pixelsPerLine != width || f->depth != frames.front().depth
            || qsizetype(width) * (f->depth / 8) > f->bytesPerLine) {
            fail(error, QStringLiteral("three-pass frames do not match"));
            return {};
        }
    }
    QImage image = newBitmap(width, lines, QImage::Format_RGB888);
    if (image.isNull()) {
        fail(error, QStringLiteral("page too large"));
        return {};
    }
    for (int c = 0; c < 3; ++c) {
        const SaneFrame& f = *channel[c];
        for (int y = 0; y < lines; ++y) {
            const uchar* src = reinterpret_cast<const uchar*>(f.bytes.constData()) + qsizetype(y) * f.bytesPerLine;
            // Offset by the channel and stepping by 3, each pass fills one byte of every RGB888
            // pixel, and the three passes together complete it.
            uchar* dst = image.scanLine(y) + c;
            for (int x = 0; x < width; ++x)
                dst[3 * x] = f.depth == 8 ? src[x] : highByte(src + 2 * x);
        }
    }
    return image;
}

} // namespace tavimo
