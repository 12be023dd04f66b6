#pragma once
// Cropping a scan to its sheet of paper: the scan area is larger than the sheet and the lid or
// the feeder's backing shows around it, darker than the paper.
//
// The sheet is found on a ~75 dpi grey copy: the level between background and paper (Otsu), the
// paper's extent row by row, the slope of its side edges. A sheet turned by more than a little is
// first turned straight by the slope of its edges; then the page is cut to the rectangle that
// holds only paper (a cell or two inside its edges). A page without a clear paper edge (no dark
// border, too little contrast, a "sheet" that is too small) comes back as the very same image.

#include "page/Page.h"
#include "processing/GreyImage.h"

#include <QImage>
#include <QRect>

#include <optional>

namespace tavimo {

struct SheetBounds {
    double degrees = 0;   // the sheet's turn (as deskew measures it); 0 when straight
    QRect paper;          // after turning by degrees: the part that is paper only
};

// Where the sheet is, or nullopt when there is no clear paper edge.
std::optional<SheetBounds> findSheet(const QImage& image, int dpi);
// The same on the page's grey reduction by sheetFactor(dpi) (about 75 dpi).
int sheetFactor(int dpi);
std::optional<SheetBounds> findSheet(const GreyImage& grey);

// The image cut (and turned when needed) to the sheet, or the same image.
QImage cropBorderImage(const QImage& image, int dpi);
// The same with the page's grey reduction by sheetFactor(dpi) already made.
QImage cropBorderImage(const QImage& image, int dpi, const GreyImage& grey);
// The image cut to a sheet found on it (turned first when the sheet is turned), or the same image.
QImage cropToSheet(const QImage& image, int dpi, const SheetBounds& sheet);

// The page cut to its sheet (same resolution and output settings), or the same page.
PagePtr cropBorderPage(const PagePtr& page);

} // namespace tavimo
