#include "platform/scanner/NetpbmReader.h"

#include "page/BitmapPool.h"

#include <QFile>

#include <cctype>

namespace tavimo {
namespace {

// The header's next number, after white space and comments; -1 when there is none.
long headerNumber(QFile& file)
{
    char c = 0;
    for (;;) {
        if (!file.getChar(&c))
            return -1;
        if (c == '#') {
            while (c != '\n' && c != '\r')
                if (!file.getChar(&c))
                    return -1;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            break;
        }
    }
    long value = 0;
    while (std::isdigit(static_cast<unsigned char>(c))) {
        value = value * 10 + (c - '0');
        if (value > (1L << 24))
            return -1;
        if (!file.getChar(&c))
            return -1;
    }
    // One white-space character ends the number (after maxval it ends the header).
    return std::isspace(static_cast<unsigned char>(c)) ? value : -1;
}

} // namespace

QImage readBinaryNetpbm(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    char magic[2] = {};
    if (file.read(magic, 2) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6'))
        return {};
    const bool colour = magic[1] == '6';
    const long width = headerNumber(file);
    const long height = headerNumber(file);
    const long maxval = headerNumber(file);
    if (width <= 0 || height <= 0 || maxval != 255)
        return {};
    // A block a dropped page left behind when there is one: no fresh memory mapped in per page.
    QImage image = newBitmap(int(width), int(height), colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    const qint64 rowBytes = qint64(width) * (colour ? 3 : 1);
    if (image.bytesPerLine() == rowBytes) {
        // Rows without padding: the whole raster in one read.
        if (file.read(reinterpret_cast<char*>(image.bits()), rowBytes * height) != rowBytes * height)
            return {};
        return image;
    }
    for (int y = 0; y < image.height(); ++y)
        if (file.read(reinterpret_cast<char*>(image.scanLine(y)), rowBytes) != rowBytes)
            return {};
    return image;
}

} // namespace tavimo
