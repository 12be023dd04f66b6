#pragma once
// Straightening a crooked page: the skew of its text lines, rules and edges within ±10°, found
// by leptonica's projection sweep on a black-and-white copy, and the page turned back by it (grey
// and colour pages by rotateByShears, 1-bit pages by leptonica's shears).
//
// Only a confident angle is acted on: a page whose skew cannot be told (a photo, a blank page)
// or is below kMinSkewDegrees comes back as the very same image (same bytes, no copy). A turned
// page keeps its size and format; the corners brought in are white.

#include "page/Page.h"
#include "processing/GreyImage.h"

#include <QImage>

#include <optional>

namespace tavimo {

inline constexpr double kMaxSkewDegrees = 10.0;
inline constexpr double kMinSkewDegrees = 0.1;

// The angle in degrees (counter-clockwise positive, as the page appears) by which the content
// is turned, when it can be told with confidence; nullopt otherwise.
std::optional<double> findSkew(const QImage& image, int dpi);
// The same on the page's grey reduction by skewFactor(dpi) (about 150 dpi).
int skewFactor(int dpi);
std::optional<double> findSkew(const GreyImage& grey);

enum class Corners { White, Black };
// Turns the image back by a skew of degrees about its centre (same size and format); the corners
// brought in are white or black.
QImage rotateImage(const QImage& image, double degrees, Corners corners = Corners::White);

// The image straightened, or the same image when there is nothing confident to straighten.
QImage deskewImage(const QImage& image, int dpi);

// The page straightened (same resolution and output settings, same store), or the same page.
PagePtr deskewPage(const PagePtr& page);

} // namespace tavimo
