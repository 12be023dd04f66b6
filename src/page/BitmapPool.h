#pragma once
// Page-sized bitmaps for the device and the page store.
//
// A batch makes and drops a page-sized bitmap for every sheet, and page store read-backs do the
// same. Fresh memory of that size is mapped in page by page as it is first written, which costs
// as much as drawing the page (the allocator is told to give such blocks back to the system at
// once, so memory stays flat). newBitmap() hands out a block that a dropped bitmap of the same
// size left behind, when there is one, and otherwise a new one.
//
// At most kSpareBitmaps blocks (kSpareBytes in all) wait for reuse, and only for a few seconds:
// after a batch, memory goes back to what the pages in use need. Small bitmaps are plain QImages.
//
// Any thread; the block goes back when the last QImage sharing it goes, on whatever thread.

#include <QImage>

#include <cstddef>

namespace tavimo {

inline constexpr int kSpareBitmaps = 2;
inline constexpr std::size_t kSpareBytes = std::size_t(160) << 20;

// A bitmap of that size and format, like QImage(width, height, format): its pixels are not
// cleared. Null when there is no memory for it.
QImage newBitmap(int width, int height, QImage::Format format);

// Blocks waiting for reuse (for tests).
int spareBitmaps();

} // namespace tavimo
