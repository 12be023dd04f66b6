#pragma once
// The TIFF document of a list of pages: one page (IFD) per image, in list order, each with its
// page's TIFF compression setting and its dpi (XResolution/YResolution in inches).
//
//   Lzw  - LZW; grey and colour with the horizontal predictor, 1-bit without.
//   None - uncompressed, 1-bit pages included.
// 1-bit pages keep their colour table's sense: WhiteIsZero when index 0 is white, else
// BlackIsZero. An empty list gives an empty document (no bytes).

#include "page/Page.h"

#include <string>
#include <vector>

namespace tavimo {

// Throws std::runtime_error (or std::bad_alloc) when libtiff fails.
std::string writeTiffDocument(const std::vector<PagePtr>& pages);
// The same document written to a new file at path (an empty list gives an empty file). Pages are
// read, and their LZW strips encoded, on two threads ahead of the page being written, so memory
// holds a few pages, not the document. Throws like writeTiffDocument, or when the file cannot be
// written (the unfinished file is removed).
void writeTiffDocumentFile(const std::vector<PagePtr>& pages, const std::string& path);

} // namespace tavimo
