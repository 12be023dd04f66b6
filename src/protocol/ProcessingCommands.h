#pragma once
// The commands of page processing, which pages that never send them do not see:
//   "setProcessing" - changes any of "ocr", "ocrLanguages", "autoRotate", "pdfA", "blankPages"
//                     and answers every setting; a refused value (languages not installed, an
//                     unknown blank-page word, a value of the wrong kind) changes nothing, and
//                     the answer carries "error" with a short English text.
//   "getImageText"  - the recognised text and words (boxes in page pixels) of the page at
//                     "index", recognised on a worker (or waited for, when the pipeline is at it;
//                     with recognition off, made for that page on request). An index that names
//                     no page answers an empty text and no words, as "getImageById" answers an
//                     empty image.

#include "protocol/Dispatcher.h"

namespace tavimo {

class ScanSession;

void addProcessingCommands(Dispatcher& dispatcher, ScanSession& session);

} // namespace tavimo
