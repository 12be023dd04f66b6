#pragma once
// Saving all pages into one local file, the format chosen by the file's extension.
//
// The document is written to an unnamed file in the target's folder (O_TMPFILE; a hidden "*.part"
// file beside the target where the file system has none) that takes the target's name only when
// complete, so a failed write, a crash or a kill leaves neither a half file nor a damaged old one. An existing target is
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

// Creates the missing folders of the path (removed again when the save fails), then writes every
// page in the chosen format. True unless the file could not be written (nothing written counts as
// true, and makes no folder). Where a web page may save is the caller's rule (session/SaveTarget.h).
bool saveDocumentFile(const std::vector<PagePtr>& pages, const QString& path, DocumentFormat lastDocumentRead);

} // namespace tavimo
