#pragma once
// Reading 1-bit pages: a Format_Mono bitmap keeps its pixels MSB first, and its colour table
// says which of the two indices is white. A table with fewer than two entries counts as
// Qt's own default (0 black, 1 white).

#include <QImage>

namespace tavimo {

inline int monoWhiteIndex(const QImage& mono)
{
    if (mono.colorCount() < 2)
        return 1;
    return qGray(mono.color(1)) > qGray(mono.color(0)) ? 1 : 0;
}

inline int monoRowBytes(const QImage& mono)
{
    return (mono.width() + 7) / 8;
}

// Copies row y into out (monoRowBytes bytes) so that 1 bits are black; bits past the width are 0.
inline void monoRowBlackIsOne(const QImage& mono, int y, unsigned char* out)
{
    const int bytes = monoRowBytes(mono);
    const uchar* in = mono.constScanLine(y);
    const unsigned char flip = monoWhiteIndex(mono) == 1 ? 0xFF : 0x00;
    for (int i = 0; i < bytes; ++i)
        out[i] = in[i] ^ flip;
    if (const int tail = mono.width() % 8)
        out[bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - tail));
}

} // namespace tavimo
