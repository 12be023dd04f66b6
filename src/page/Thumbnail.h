#pragma once
// Smaller pictures of pages: for the strip and the viewer.

#include <QImage>

namespace tavimo {

// image scaled to exactly `to`. A page at least twice that size each way is shrunk by averaging
// each new pixel's whole area, in one pass over the page's own rows (no full-size copy or
// conversion; a few milliseconds for an A4 300 dpi page), as RGB888. Anything else goes through
// Qt's smooth scaling.
QImage scaledDown(const QImage& image, QSize to);

// image scaled to fit a size × size square, keeping its aspect ratio, as RGB888.
QImage thumbnailOf(const QImage& image, int size);

} // namespace tavimo
