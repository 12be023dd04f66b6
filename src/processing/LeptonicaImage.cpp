/*
 * Copies page pixels between QImage and leptonica's PIX, normalizing the QImage first; PixPtr
 * frees a PIX through pixDestroy. Colour pixels become whole 32-bit words with red in the top
 * byte; mono and grey rows are copied as bytes and byte-swapped into PIX's word order, mono bits
 * inverted when index 1 is white, and fromPix undoes both.
 */
#include "processing/LeptonicaImage.h"

#include "page/Page.h"

#include <leptonica/allheaders.h>

#include <cstring>
#include <vector>

namespace tavimo {

void PixDeleter::operator()(Pix* pix) const
{
    pixDestroy(&pix);
}

namespace {

// True when index 1 of a mono image's colour table is the dark one (then bits map 1:1 to PIX).
bool monoOneIsBlack(const QImage& image)
{
    const QList<QRgb> table = image.colorTable();
    // Fewer than two entries: index 1 counts as black, so nothing is inverted.
    if (table.size() < 2)
        return true;
    return qGray(table[1]) < qGray(table[0]);
}

} // namespace

PixPtr toPix(const QImage& source)
{
    const QImage image = Page::normalized(source);
    const int w = image.width();
    const int h = image.height();
    if (image.isNull())
        return {};
    if (image.format() == QImage::Format_RGB888) {
        PixPtr pix(pixCreate(w, h, 32));
        if (!pix)
            return {};
        l_uint32* data = pixGetData(pix.get());
        const int wpl = pixGetWpl(pix.get());
        for (int y = 0; y < h; ++y) {
            const uchar* in = image.constScanLine(y);
            l_uint32* out = data + std::size_t(y) * wpl;
            for (int x = 0; x < w; ++x, in += 3)
                out[x] = (l_uint32(in[0]) << 24) | (l_uint32(in[1]) << 16) | (l_uint32(in[2]) << 8);
        }
        return pix;
    }
    const int depth = image.format() == QImage::Format_Mono ? 1 : 8;
    PixPtr pix(pixCreate(w, h, depth));
    if (!pix)
        return {};
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    const std::size_t rowBytes = std::size_t(depth == 1 ? (w + 7) / 8 : w);
    // PIX counts 1 as black, so a mono image whose index 1 is the light one has every byte
    // flipped.
    const bool invert = depth == 1 && !monoOneIsBlack(image);
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<uchar*>(data + std::size_t(y) * wpl);
        std::memcpy(out, image.constScanLine(y), rowBytes);
        if (invert)
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = uchar(~out[i]);
    }
    // Rows were copied as bytes in reading order; PIX keeps them in 32-bit words, first pixel
    // in the most significant byte.
    pixEndianByteSwap(pix.get());
    return pix;
}

QImage fromPix(Pix* pix)
{
    if (!pix)
        return {};
    const int w = pixGetWidth(pix);
    const int h = pixGetHeight(pix);
    const int depth = pixGetDepth(pix);
    const l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    if (depth == 32) {
        QImage image(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            const l_uint32* in = data + std::size_t(y) * wpl;
            uchar* out = image.scanLine(y);
            for (int x = 0; x < w; ++x, out += 3) {
                // The top three bytes are red, green and blue as toPix wrote them; the low byte is
                // ignored.
                out[0] = uchar(in[x] >> 24);
                out[1] = uchar(in[x] >> 16);
                out[2] = uchar(in[x] >> 8);
            }
        }
        return image;
    }
    if (depth != 1 && depth != 8)
        return {};
    QImage image(w, h, depth == 1 ? QImage::Format_Mono : QImage::Format_Grayscale8);
    if (depth == 1)
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    const std::size_t rowBytes = std::size_t(depth == 1 ? (w + 7) / 8 : w);
    std::vector<l_uint32> row(static_cast<std::size_t>(wpl));
    for (int y = 0; y < h; ++y) {
        // Each row goes through a copy, so the PIX itself is left unswapped; on little-endian
        // machines the copy's bytes are reversed word by word into reading order first.
        std::memcpy(row.data(), data + std::size_t(y) * wpl, std::size_t(wpl) * 4);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        for (l_uint32& word : row)
            word = (word >> 24) | ((word >> 8) & 0xff00u) | ((word << 8) & 0xff0000u) | (word << 24);
#endif
        std::memcpy(image.scanLine(y), row.data(), rowBytes);
    }
    return image;
}

} // namespace tavimo
