#pragma once
// Reading pages from documents and images: downloaded bytes, and local files.
//
// Every reader gives the pages in document order; none of them touches the page list.
// They throw std::runtime_error for data they cannot decode (or std::bad_alloc).

#include "output/ReadLimits.h"
#include "page/Page.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace tavimo {

// The multi-page formats a document can be saved in and read from.
enum class DocumentFormat { None, Pdf, Tiff };

enum class DocumentReader { Pdf, Tiff, General };

// The reader for a download, chosen from the URL text alone, case-sensitively: ".pdf" or ".PDF"
// anywhere reads a PDF; else ".tif", ".tiff", ".TIF" or ".TIFF" anywhere reads a TIFF; else the
// general reader.
DocumentReader readerForUrl(const std::string& url);

// Reads with the chosen reader. The general reader finds the format from the data: PDF and TIFF
// by their first bytes, any other image format Qt reads (every frame of a multi-frame image;
// with limits.plainImagesOnly only BMP, GIF, JPEG, PNG, PBM/PGM/PPM and WebP). Pages are made
// one at a time, within the limits (ReadLimitError past them).
std::vector<PagePtr> readDocument(std::string_view data, DocumentReader reader, const ReadLimits& limits = {});

// The same for bytes kept in a file (a download).
std::vector<PagePtr> readDocumentFile(const QString& path, DocumentReader reader, const ReadLimits& limits = {});

// A local file's format by its extension (without regard to case): ".pdf" PDF, ".tif" and ".tiff"
// TIFF, anything else None.
DocumentFormat documentFormatOfPath(const QString& path);

// All pages of a PDF or TIFF file.
std::vector<PagePtr> readDocumentFile(const QString& path, DocumentFormat format);

// One image from a file: the format from the extension, failing that from the content. The image
// keeps its resolution (when it has one).
QImage readImageFile(const QString& path);

// Every frame of an image file, the format named by its extension alone; empty (no error) for an
// extension that names no image format Qt reads.
std::vector<QImage> readImageFrames(const QString& path);

// A page of an image: resolution from the image when it has a plausible one, else the default.
PagePtr pageFromImage(QImage image, OutputSettings output = {});

} // namespace tavimo
