#pragma once
// The image operations of the editing tools, as pure functions: each takes an image and gives a
// new one, without widgets, so tests and benchmarks call them directly.
//
// Pixel formats: what a page holds (1-bit Format_Mono, Format_Grayscale8, Format_RGB888). The
// fills, crops and rotations keep the format where they can; the mosaic and the two-tone work
// on 24-bit RGB and give Format_RGB888. Anything else is converted to RGB888 first.

#include <QColor>
#include <QImage>
#include <QPolygon>
#include <QRect>

namespace tavimo {

// A selected area of an image: a bounding box in image pixels and, for a polygon, a mask of
// the box's size (Format_Grayscale8, non-zero = selected). A null mask selects the whole box.
struct Selection {
    QRect box;
    QImage mask;

    bool isEmpty() const { return box.isEmpty(); }
    bool contains(int x, int y) const;

    static Selection rectangle(const QRect& rect, const QSize& imageSize);
    // The polygon's inside (odd-even rule), clipped to the image.
    static Selection polygon(const QPolygon& points, const QSize& imageSize);
};

namespace imageops {

// Turns the image by angle degrees, counter-clockwise for positive values. Multiples of 90 move
// pixels without resampling; other angles take the nearest source pixel and enlarge the image
// to the bounding box of the turned picture, the uncovered corners in `background`.
QImage rotate(const QImage& image, int angle, QColor background);

// White inside the selection / everywhere outside it. The format stays.
QImage fillInside(const QImage& image, const Selection& selection);
QImage fillOutside(const QImage& image, const Selection& selection);

// The mosaic's block side for an image of that size: the smallest integer not below
// (W + H) / 2 × 0.02, the product formed in extended precision.
int mosaicBlockSide(int width, int height);
// Every selected pixel becomes the mean colour (integer means per channel) of its block; blocks
// of mosaicBlockSide() are laid from the box's top-left corner and cut at the box's edge; the
// mean counts every pixel of the block inside the box, selected or not.
QImage mosaic(const QImage& image, const Selection& selection);

// The selection's bounding box as a new image; outside a polygon the background colour.
QImage crop(const QImage& image, const Selection& selection, QColor background);

// Grey level g = (21 R + 71 G + 8 B) div 100; g >= 226 gives white, else the ink colour.
// Works on the selection, or on the whole image when the selection is empty.
int greyLevel(int r, int g, int b);
QImage twoTone(const QImage& image, const Selection& selection, QColor ink);

// The border band's inner rectangle (x1, y1) to (x2, y2) exclusive for an image of that size.
QRect borderBandInner(int width, int height);
// Whitens the band outside borderBandInner().
QImage removeBorders(const QImage& image);

} // namespace imageops
} // namespace tavimo
