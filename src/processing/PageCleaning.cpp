#include "processing/PageCleaning.h"

#include "processing/BlankPage.h"
#include "processing/BorderCrop.h"
#include "processing/Deskew.h"
#include "processing/GreyImage.h"

#include <cmath>

namespace tavimo {

namespace {

// The grey reductions the asked steps look at, of the image as it is at the time.
struct Reductions {
    GreyImage sheet, skew, blank;
};

// Makes the asked reductions of image in one pass over its rows.
void reduce(const QImage& image, int dpi, bool sheet, bool skew, bool blank, Reductions& into)
{
    std::vector<GreyRequest> wanted;
    std::vector<GreyImage*> targets;
    if (sheet) {
        wanted.push_back({sheetFactor(dpi), false});
        targets.push_back(&into.sheet);
    }
    if (skew) {
        wanted.push_back({skewFactor(dpi), false});
        targets.push_back(&into.skew);
    }
    if (blank) {
        wanted.push_back({blankFactor(dpi), true});
        targets.push_back(&into.blank);
    }
    if (wanted.empty())
        return;
    std::vector<GreyImage> made = reduceToGrey(image, wanted);
    for (std::size_t i = 0; i < made.size(); ++i)
        *targets[i] = std::move(made[i]);
}

} // namespace

CleanedPage cleanPage(const PagePtr& page, const CleaningSteps& steps)
{
    CleanedPage out{page, false};
    if (!page || !steps.any())
        return out;
    const int dpi = page->dpiY();
    const QImage original = page->image();
    QImage image = original;
    // The page is read once for all three steps; a step that replaces the image gives the later
    // steps the cells of the part it kept, or a new reduction when it turned the page.
    Reductions grey;
    reduce(image, dpi, steps.cropBorder, steps.deskew, steps.findBlank, grey);
    // The sheet first (its edges straighten it), then the content's own lines.
    if (steps.cropBorder) {
        if (const std::optional<SheetBounds> sheet = findSheet(grey.sheet)) {
            const QImage cut = cropToSheet(image, dpi, *sheet);
            if (cut.constBits() != image.constBits()) {
                if (sheet->degrees == 0) {
                    const QRect paper = sheet->paper.intersected(image.rect());
                    if (steps.deskew)
                        grey.skew = cellsInside(grey.skew, paper);
                    if (steps.findBlank)
                        grey.blank = cellsInside(grey.blank, paper);
                } else {
                    reduce(cut, dpi, false, steps.deskew, steps.findBlank, grey);
                }
                image = cut;
            }
        }
    }
    if (steps.deskew) {
        const std::optional<double> skew = findSkew(grey.skew);
        if (skew && std::abs(*skew) >= kMinSkewDegrees) {
            image = rotateImage(image, *skew);
            if (steps.findBlank)
                reduce(image, dpi, false, false, true, grey);
        }
    }
    if (steps.findBlank)
        out.blank = measureBlank(grey.blank, dpi).blank();
    if (!image.isNull() && image.constBits() != original.constBits())
        out.page = Page::create(image, page->dpiX(), page->dpiY(), page->output());
    return out;
}

} // namespace tavimo
