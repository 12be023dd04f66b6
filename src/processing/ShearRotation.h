#pragma once
// Turning a grey or colour page by an angle about its centre with three shears (horizontal,
// vertical, horizontal: tan(θ/2), sin θ, tan(θ/2)), each a linear interpolation along rows or
// columns with weights that are constant along a row or a column. Every pass is a plain loop over
// contiguous bytes, so the compiler vectorises it; the result is of the bilinear quality class
// (no jagged edges) at a fraction of a general resampler's cost. Meant for small angles (deskew:
// a few degrees; works up to 45°).
//
// Same size and format as the image; pixels brought in from outside it are fill (0 … 255 in every
// channel). Positive degrees turn the content clockwise as it appears. Takes Format_Grayscale8
// and Format_RGB888 only (anything else gives a null image).

#include <QImage>

namespace tavimo {

inline constexpr double kMaxShearDegrees = 45.0;

QImage rotateByShears(const QImage& image, double degrees, int fill);

} // namespace tavimo
