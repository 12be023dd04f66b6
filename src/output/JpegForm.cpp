/*
 * Encodes page images as three-component JPEGs at the form quality, optionally with a JFIF
 * density. A page's encoding is kept in its cache under Page::JpegForm.
 */
#include "output/JpegForm.h"

#include "output/JpegEncoder.h"

namespace tavimo {

std::string encodeJpegForm(const QImage& image)
{
    // A density of 0 leaves the library's default: no unit.
    return encodeJpegForm(image, 0, 0);
}

std::string encodeJpegForm(const QImage& image, int dpiX, int dpiY)
{
    JpegSettings settings;
    settings.quality = kJpegFormQuality;
    settings.threeComponents = true;
    settings.dpiX = dpiX;
    settings.dpiY = dpiY;
    return encodeJpeg(image, settings);
}

std::shared_ptr<const std::string> pageJpegForm(const Page& page)
{
    return page.cache().get(Page::JpegForm, [&page] {
        return encodeJpegForm(page.image(), page.dpiX(), page.dpiY());
    });
}

} // namespace tavimo
