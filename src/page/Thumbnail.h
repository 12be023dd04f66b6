#pragma once
// Small pictures of pages for the strip.

#include <QImage>

namespace tavimo {

// image scaled to fit a size × size square, keeping its aspect ratio, as RGB888. A page several
// times the thumbnail's size is shrunk by averaging each thumbnail pixel's whole area, in one
// pass over the page's own rows: no full-size copy or conversion. Smaller ones go through Qt's
// smooth scaling.
QImage thumbnailOf(const QImage& image, int size);

} // namespace tavimo
