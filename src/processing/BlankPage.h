#pragma once
// Telling a blank page: one with nothing on it but paper, however grey, speckled or marked by
// print showing through from the other side.
//
// Looks at a ~100 dpi grey copy inside a margin (the scanner's edge shadows and the sheet's
// border stay out), finds the paper's level (a high percentile, so grey recycled paper is paper)
// and counts ink: cells clearly darker than the paper (more than bleed-through ever is) or
// clearly coloured, with two inked neighbours (specks are noise, strokes are lines). A page is
// blank when no block of about 8 mm × 8 mm holds as much ink as a small printed mark (a page
// number, a faint stamp). Margin, blocks and the mark's size follow the page's resolution.

#include "page/Page.h"
#include "processing/GreyImage.h"

#include <QImage>

namespace tavimo {

struct BlankMeasure {
    int paperLevel = 0;    // the paper's grey level (0 … 255)
    int mostInk = 0;       // ink cells in the most inked block
    int inkNeeded = 0;     // ink cells a block needs to hold content
    bool blank() const { return mostInk < inkNeeded; }
};

BlankMeasure measureBlank(const QImage& image, int dpi);
// The same on the page's grey reduction (with chroma) by blankFactor(dpi) (about 100 dpi); any
// whole cells of the page serve, as the margin keeps the page's edges out.
int blankFactor(int dpi);
BlankMeasure measureBlank(const GreyImage& grey, int dpi);
bool isBlankPage(const QImage& image, int dpi);
bool isBlankPage(const Page& page);

} // namespace tavimo
