#pragma once
// Text recognition and page orientation with tesseract, using the language data installed with
// the package (Debian's tessdata: chi_sim, eng, osd).
//
// Recognition engines are shared by the process: at most one per core is loaded (loading the
// language data costs far more than one page, and each engine holds about 100 MiB of it), each
// lent to one thread for one page at a time and kept for the next; a thread that finds every
// engine lent waits for one (pages from the pipeline's workers and from a document being written
// then never recognise more at a time than there are cores). Each thread that finds orientations
// has an engine of its own for that (small), made on its first use and kept until the thread
// ends. Every call keeps tesseract's parallel loops to the calling thread.
//
// installTextRecognizer() makes recognizeText the recogniser that pageText() uses.

#include "page/PageText.h"

#include <QImage>

#include <cstddef>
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

// How many recognition engines are loaded (at most one per core).
std::size_t loadedTextEngines();

// True when the data of every language in languages (valid names joined by '+') is installed.
bool ocrLanguagesInstalled(const std::string& languages);

void installTextRecognizer();

} // namespace tavimo
