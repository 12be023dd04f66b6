#pragma once
// Text recognition and page orientation with tesseract, using the language data installed with
// the package (Debian's tessdata: chi_sim, eng, osd).
//
// Each thread that recognises gets its own engines (one per set of languages, and one for the
// orientation), made on its first use and kept until the thread ends: tesseract's engines may
// not be shared between threads, and loading the language data costs far more than one page.
// The pages run on several workers; limitRecognitionThreads keeps each engine to its own thread.
//
// installTextRecognizer() makes recognizeText the recogniser that pageText() uses.

#include "page/PageText.h"

#include <QImage>

#include <optional>
#include <string>

namespace tavimo {

// The words of image in languages (tesseract's names joined by '+'). Throws std::runtime_error
// when the languages are not valid names or their data is not installed.
PageText recognizeText(const QImage& image, int dpi, const std::string& languages);

// The quarter turns clockwise (1..3) that make image upright, when the orientation detection is
// confident that it is turned; nullopt for an upright page or when unsure. Throws
// std::runtime_error when the orientation data is not installed.
std::optional<int> uprightQuarterTurns(const QImage& image, int dpi);

// True when the data of every language in languages (valid names joined by '+') is installed.
bool ocrLanguagesInstalled(const std::string& languages);

void installTextRecognizer();

// tesseract's parallel loops start several threads per page, each spinning while it waits; with
// a page per worker already, they only take the cores from each other (a page takes about four
// times as long on two busy cores). The OpenMP runtime reads its limit (OMP_THREAD_LIMIT) once,
// when the program is loaded, so the program's first act is this: without that variable, it is
// set to 1 and the program image is started again in the same process (same id, arguments and
// environment otherwise). Returns only when the variable was set already or the restart failed.
void limitRecognitionThreads(char* argv[]);

} // namespace tavimo
