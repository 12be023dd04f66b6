#pragma once
// Reads a binary Netpbm picture (P6 colour, P5 grey, 8 bits a sample) straight into a page
// bitmap: the file's rows are read into the image's rows, no per-pixel parsing and no 32-bit
// image in between. The virtual scanner reads its page files with it, so that feeding a batch
// of files costs little more than reading them.
//
// Gives Format_RGB888 for P6 and Format_Grayscale8 for P5, the same pixels Qt's own reader
// gives; a null image for anything else (another magic, maxval other than 255, a short file),
// so that the caller can fall back to Qt's reader.

#include <QImage>
#include <QString>

namespace tavimo {

QImage readBinaryNetpbm(const QString& path);

} // namespace tavimo
