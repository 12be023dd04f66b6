#pragma once
// The PDF document of a list of pages: one A4 page (595 x 842 pt) per image, the image
// stretched over the whole page without margin, pages in list order.
//
// Each image is stored by its page's PDF compression setting:
//   Jpeg     - colour: DCT (JPEG quality 80, DeviceRGB); grey: DCT (one component, DeviceGray);
//              1-bit: CCITT fax, two-dimensional Group 3 (K 1), DeviceGray.
//   Lossless - Flate of the raw samples: RGB 8 bit, grey 8 bit, or 1 bit with a Decode array
//              that follows the bitmap's colour table.
// An empty list gives an empty document (no bytes).
//
// Options (all off by default, which gives the plain document above byte for byte):
//   text - each page gets an invisible text layer of its recognised words (see PdfTextLayer.h),
//          recognised in textLanguages unless the page's text is already made; the image and its
//          encoding stay as they are.
//   pdfA - a PDF/A-2b document: PDF 1.7 header, XMP metadata with the PDF/A identification, an
//          sRGB output intent, a document ID.
// The program's documents all use documentPdfOptions(), which the session sets from its
// processing settings.

#include "output/PdfForm.h"
#include "page/Page.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavimo {

inline constexpr int kPdfPageWidth = 595;
inline constexpr int kPdfPageHeight = 842;

struct PdfOptions {
    bool text = false;
    std::string textLanguages = "chi_sim+eng";
    bool pdfA = false;
    // A document with an object at this offset or past it gets a cross-reference stream instead
    // of the table, whose entries hold ten digits.
    std::uint64_t crossReferenceTableLimit = 10000000000ull;
    bool operator==(const PdfOptions&) const = default;
};

void setDocumentPdfOptions(const PdfOptions& options);
PdfOptions documentPdfOptions();

// Throws std::runtime_error (or std::bad_alloc) when a page cannot be encoded.
std::string writePdfDocument(const std::vector<PagePtr>& pages);   // with documentPdfOptions()
std::string writePdfDocumentWith(const std::vector<PagePtr>& pages, const PdfOptions& options);
// The same document written to a new file at path (an empty list gives an empty file); the
// pages' image streams are made on two threads ahead of the one being written, so memory holds
// a few pages, not the document. Throws like writePdfDocument, or when the file cannot be
// written (the unfinished file is removed).
void writePdfDocumentFile(const std::vector<PagePtr>& pages, const std::string& path);   // documentPdfOptions()
void writePdfDocumentFileWith(const std::vector<PagePtr>& pages, const std::string& path,
                              const PdfOptions& options);

} // namespace tavimo
