#pragma once
// Saving all pages into one local file, the format chosen by the file's extension.
//
// The document is written to a new file beside the target and renamed over it when complete,
// so a failed write leaves neither a half file nor a damaged old one. An existing target is
// replaced only when it is itself a PDF or TIFF document (by its first bytes) or empty: a path
// naming any other file (a letter, a program, a folder) is refused and the file stays as it is.

#include "output/DocumentReader.h"
#include "page/Page.h"

#include <QString>

#include <vector>

namespace tavimo {

enum class SaveFormat { Nothing, Pdf, Tiff };

// ".tif"/".tiff" TIFF, ".pdf" PDF (without regard to case); an extension of a single-image format
// (".jpg", ".png", ...) Nothing; any other extension, or none, the format of the last document
// read into the page list, TIFF when there was none.
SaveFormat saveFormatForPath(const QString& path, DocumentFormat lastDocumentRead);

// Creates the missing folders of the path (a failure there is ignored), then writes every page in
// the chosen format. True unless the file could not be written (nothing written counts as true).
bool saveDocumentFile(const std::vector<PagePtr>& pages, const QString& path, DocumentFormat lastDocumentRead);

} // namespace tavimo
