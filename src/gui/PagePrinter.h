#pragma once
// Prints images one per sheet: each fitted into the printable area of its sheet, keeping its
// proportions, centred.

#include <QImage>

#include <functional>

class QPrinter;

namespace tavimo {

// image(i) gives the i-th of count images (read when its sheet is printed, so a long document
// never holds more than one page in memory). A null image leaves its sheet blank. False when the
// printer could not be started.
bool printImages(QPrinter& printer, int count, const std::function<QImage(int)>& image);

} // namespace tavimo
