#pragma once
// The invisible text layer of a PDF page: each recognised word drawn in text render mode 3
// (neither filled nor stroked) over its box on the page, in reading order, a space after each
// word but the last of its line, with a glyph-less embedded font whose ToUnicode map gives
// every character back (copying and text extraction see the words; the page looks the same).
//
// Characters are written as two-byte codes equal to their UTF-16 value; characters outside the
// Basic Multilingual Plane become U+FFFD. Every code draws the font's one empty glyph, 500/1000
// em wide; each word is stretched horizontally to its box's width, and sized and placed to fill
// its line's height (so that a selection covers the line and small words stay on it).

#include "page/PageText.h"

#include <string>
#include <vector>

namespace tavimo {

// The font's resource name in the page's /Font dictionary.
inline constexpr const char* kPdfTextFontName = "/FText";

// Content stream operators for the words of a page whose image (imageWidth x imageHeight
// pixels) fills pageWidth x pageHeight points. Empty for a page without words.
std::string pdfTextLayerContent(const PageText& text, int imageWidth, int imageHeight, int pageWidth,
                                int pageHeight);

// The font's objects, numbered from firstObject: the Type0 font (firstObject, what pages refer
// to) and the objects it uses. Each entry is an object's body (dictionary, and stream if any).
std::vector<std::string> pdfTextFontObjects(int firstObject);
inline constexpr int kPdfTextFontObjectCount = 6;

} // namespace tavimo
