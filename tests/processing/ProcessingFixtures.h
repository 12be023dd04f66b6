#pragma once
// Pages made for the processing tests: rendered text at a given resolution, turned by a known
// angle, laid on a darker background; and the tests' own measures of skew.

#include <QImage>
#include <QSizeF>

#include <string>

namespace tavimo::test {

enum class Kind { Color, Gray, Mono };
std::string kindName(Kind kind);

inline int mmToPx(double mm, int dpi) { return int(mm * dpi / 25.4 + 0.5); }

// A white sheet of size mm with lines of 10 pt text inside 15 mm margins (colour).
QImage textSheet(QSizeF mm, int dpi, int lines = 30);
// The image turned by degrees (clockwise as seen) about its centre onto a canvas of the same
// size filled with fill.
QImage turned(const QImage& image, double degrees, QRgb fill = qRgb(255, 255, 255));
// The sheet turned by degrees and laid on a dark, slightly noisy background, border mm around.
QImage onBackground(const QImage& sheet, double degrees, double borderMm, int dpi, int level = 40);
// Colour, grey or 1-bit (thresholded) copies of a colour image.
QImage asKind(const QImage& image, Kind kind);
// A photograph-like colour picture: smooth shading, soft shapes, grain.
QImage photo(QSize size);

// The angle (degrees) of the dark pixels' dominant lines, by the variance of row projections
// over candidate angles: 0 for straight text lines, independent of the code under test.
double measuredSkew(const QImage& image);

} // namespace tavimo::test
