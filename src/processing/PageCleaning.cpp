#include "processing/PageCleaning.h"

#include "processing/BlankPage.h"
#include "processing/BorderCrop.h"
#include "processing/Deskew.h"

namespace tavimo {

CleanedPage cleanPage(const PagePtr& page, const CleaningSteps& steps)
{
    CleanedPage out{page, false};
    if (!page || !steps.any())
        return out;
    const QImage original = page->image();
    QImage image = original;
    // The sheet first (its edges straighten it), then the content's own lines.
    if (steps.cropBorder)
        image = cropBorderImage(image, page->dpiY());
    if (steps.deskew)
        image = deskewImage(image, page->dpiY());
    if (steps.findBlank)
        out.blank = isBlankPage(image, page->dpiY());
    if (!image.isNull() && image.constBits() != original.constBits())
        out.page = Page::create(image, page->dpiX(), page->dpiY(), page->output());
    return out;
}

} // namespace tavimo
