#pragma once
// Moving page pixels between QImage and leptonica's PIX, for the processing code only (the
// library's header stays out of every other layer).
//
// toPix copies a page image (Format_Mono, Format_Grayscale8, Format_RGB888; anything else is
// converted first) into a PIX of depth 1 (1 = black), 8 or 32; fromPix copies it back into the
// same kind of QImage. PixPtr frees the PIX when it goes.

#include <QImage>

#include <memory>

struct Pix;

namespace tavimo {

struct PixDeleter {
    void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

PixPtr toPix(const QImage& image);
// A PIX of depth 1, 8 or 32 as Format_Mono (index 0 white), Format_Grayscale8 or Format_RGB888.
QImage fromPix(Pix* pix);

} // namespace tavimo
