#pragma once
// Reads every page of a PDF document held in memory, in page order.
//
// A page that only draws one image over the page (what we write, and what most scanners write)
// comes back as that image, at its own pixel size and resolution, without loss: JPEG data is
// decoded once, CCITT fax data through libtiff, Flate and plain samples as they are. Any other
// page is rendered at 300 dpi (less for a page larger than the limits' render bound). Pages are
// made one at a time, each counted against the limits before it is decoded or rendered.

#include "output/ReadLimits.h"
#include "page/Page.h"

#include <string_view>
#include <vector>

namespace tavimo {

inline constexpr int kPdfRenderDpi = 300;

// Throws std::runtime_error for data that is no readable PDF, ReadLimitError past the limits.
std::vector<PagePtr> readPdfDocument(std::string_view data, const ReadLimits& limits = {});

} // namespace tavimo
