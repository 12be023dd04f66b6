#pragma once
// Reads every page of a TIFF document held in memory. 1-bit, 8-bit grey and 8-bit RGB pages
// keep their form; any other kind of page libtiff can read becomes RGB colour. A page keeps
// its resolution (when the file has one) and TIFF compression setting (LZW or none).

#include "output/ReadLimits.h"
#include "page/Page.h"

#include <string_view>
#include <vector>

namespace tavimo {

// Throws std::runtime_error for data that is not a readable TIFF (or too large to hold), and
// ReadLimitError for pages past the limits (checked on every page's declared size first).
std::vector<PagePtr> readTiffDocument(std::string_view data, const ReadLimits& limits = {});

} // namespace tavimo
