#pragma once
// Text recognition and page orientation with tesseract, using the language data installed with
// the package (Debian's tessdata: chi_sim, eng, osd).
//
// Each thread that recognises gets its own engines (one per set of languages, and one for the
// orientation), made on its first use and kept until the thread ends: tesseract's engines may
// not be shared between threads, and loading the language data costs far more than one page.
// The pages run on several workers: each engine keeps to its own thread (tesseract's parallel
// loops are limited to the thread that runs them).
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

} // namespace tavimo
