#pragma once
// The TIFF document of a list of pages: one page (IFD) per image, in list order, each with its
// page's TIFF compression setting and its dpi (XResolution/YResolution in inches).
//
//   Lzw  - LZW; grey and colour with the horizontal predictor, 1-bit without.
//   None - uncompressed, 1-bit pages included.
// 1-bit pages keep their colour table's sense: WhiteIsZero when index 0 is white, else
// BlackIsZero. An empty list gives an empty document (no bytes).
//
// Classic TIFF addresses its bytes with 32-bit offsets, so a document stays below 4 GiB. A
// document that could grow past that (tiffMayExceedClassic: the pages' rows, LZW counted at its
// worst case of 1.5 times the rows, and room for the page directories) is written as BigTIFF
// (64-bit offsets, read by libtiff and the usual viewers); every other document is classic TIFF.

#include "page/Page.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavimo {

enum class TiffFormat { Auto, Classic, Big };   // Auto: BigTIFF only when the document needs it

// The largest document classic TIFF can address.
inline constexpr std::uint64_t kClassicTiffLimit = 0xFFFFFFFFull;
// Whether the TIFF document of pages could be larger than limit bytes.
bool tiffMayExceedClassic(const std::vector<PagePtr>& pages, std::uint64_t limit = kClassicTiffLimit);

// Throws std::runtime_error (or std::bad_alloc) when libtiff fails.
std::string writeTiffDocument(const std::vector<PagePtr>& pages);
// The same in the format asked for (Classic fails on a document past 4 GiB).
std::string writeTiffDocumentAs(const std::vector<PagePtr>& pages, TiffFormat format);
// The same document written to a new file at path (an empty list gives an empty file). Pages are
// read, and their LZW strips encoded, on two threads ahead of the page being written, so memory
// holds a few pages, not the document. Throws like writeTiffDocument, or when the file cannot be
// written (the unfinished file is removed).
void writeTiffDocumentFile(const std::vector<PagePtr>& pages, const std::string& path);
void writeTiffDocumentFileAs(const std::vector<PagePtr>& pages, const std::string& path, TiffFormat format);

} // namespace tavimo
