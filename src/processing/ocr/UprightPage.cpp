/*
 * Turns a page upright by whole quarter turns: uprightPage reduces the image to a grey copy with
 * orientationCopy, asks uprightQuarterTurns about that copy at its resolution, and rotates the
 * full image by the answer, swapping the resolutions for an odd count. Null, imageless or unsure
 * pages come back unchanged.
 */
#include "processing/ocr/UprightPage.h"

#include "processing/ocr/TextEngine.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

namespace tavimo {

QImage orientationCopy(const QImage& image, int dpiX, int dpiY, int* copyDpi)
{
    // A resolution of zero or below is read as 300, so the scaling below never divides by zero.
    dpiX = dpiX > 0 ? dpiX : 300;
    dpiY = dpiY > 0 ? dpiY : 300;
    // Both directions at the same resolution, so that letters keep their shapes.
    const int target = std::min({kOrientationDpi, dpiX, dpiY});
    QImage gray = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    // Example: 2480 pixels at 300 dpi with a target of 150 gives 1240; max(1, …) keeps a tiny
    // image at least one pixel wide.
    const int width = std::max(1, int(std::lround(double(image.width()) * target / dpiX)));
    const int height = std::max(1, int(std::lround(double(image.height()) * target / dpiY)));
    if (width != image.width() || height != image.height())
        gray = gray.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (copyDpi)
        *copyDpi = target;
    return gray;
}

PagePtr uprightPage(const PagePtr& page)
{
    if (!page)
        return page;
    const QImage image = page->image();
    if (image.isNull())
        return page;
    int dpi = 0;
    const std::optional<int> turns = uprightQuarterTurns(orientationCopy(image, page->dpiX(), page->dpiY(), &dpi), dpi);
    if (!turns)
        return page;
    // Quarter turns move every pixel exactly (no resampling).
    const QImage upright = image.transformed(QTransform().rotate(90.0 * *turns));
    const bool sideways = *turns % 2 != 0;
    return Page::create(upright, sideways ? page->dpiY() : page->dpiX(), sideways ? page->dpiX() : page->dpiY(),
                        page->output());
}

} // namespace tavimo
