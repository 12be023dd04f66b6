#pragma once
// The cleaning stage of a scanned page: cut to the sheet, straighten, tell whether it is blank.
// Runs on a pipeline worker (any thread: pages are immutable values). With no step asked for,
// the page comes back as it went in (the same object), and nothing is read.

#include "page/Page.h"

namespace tavimo {

struct CleaningSteps {
    bool cropBorder = false;
    bool deskew = false;
    bool findBlank = false;
    bool any() const { return cropBorder || deskew || findBlank; }
    bool operator==(const CleaningSteps&) const = default;
};

struct CleanedPage {
    PagePtr page;        // the cleaned page, or the same page when nothing changed
    bool blank = false;  // only looked for with findBlank
};

CleanedPage cleanPage(const PagePtr& page, const CleaningSteps& steps);

} // namespace tavimo
