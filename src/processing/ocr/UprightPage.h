#pragma once
// Turning a scanned page upright before it enters the page list, so that its first push, its
// replies and its documents all show the same upright page and nothing is replaced later.
//
// uprightPage(page) asks the orientation detection (tesseract's, orientation only) about a copy
// of the page reduced to orientationDpi (the detection reads letter shapes, which stay clear at
// that resolution, and a smaller copy is found much faster); a page turned by a quarter, half or
// three-quarter turn comes back as a new upright page with the same output settings (its two
// resolutions swapped by a quarter turn). An upright page, or one the detection is unsure about,
// comes back as the same object. Runs on any worker thread; the detection's engine is the
// calling thread's own (see TextEngine.h).

#include "page/Page.h"

#include <QImage>

namespace tavimo {

// Detection runs on copies of at most this resolution (pages below it are read as they are).
inline constexpr int kOrientationDpi = 150;

PagePtr uprightPage(const PagePtr& page);

// The copy of image (scanned at dpiX × dpiY) that the detection reads, and the resolution it
// then has: reduced to kOrientationDpi, grey.
QImage orientationCopy(const QImage& image, int dpiX, int dpiY, int* copyDpi);

} // namespace tavimo
