#pragma once
// The PDF form of a page: the encoded image stream the PDF document stores for a page whose PDF
// compression is Jpeg (DCT at quality 80 for grey and colour, CCITT Group 3 2-D for 1-bit),
// kept in the page's cache. Pages with Lossless PDF compression have no PDF form: their Flate
// stream is made while the document is written.

#include "page/Page.h"

#include <memory>
#include <string>

namespace tavimo {

inline constexpr int kPdfJpegQuality = 80;

// nullptr for a Lossless page. Throws std::runtime_error when encoding fails.
std::shared_ptr<const std::string> pagePdfForm(const Page& page);
// The form the page would have with Jpeg PDF compression, whatever its setting (a scan gives its
// pages that setting when it ends, and they share this cache).
std::shared_ptr<const std::string> pagePdfJpegForm(const Page& page);

} // namespace tavimo
