#pragma once
// The text of a page: the words a recogniser found, each with its box in page pixels and its
// confidence, grouped in lines, in reading order.
//
// The recogniser itself lives above the pages (it is installed once with setTextRecognizer by
// whoever links one); pageText() asks it for a page's text in a set of languages at most once
// per bitmap and keeps the result in the page's cache (so in the page store), like the encoded
// forms: a thread asking while another is recognising the page waits for that result. An edit
// makes a new bitmap, so its text is recognised again.

#include "page/Page.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavimo {

struct PageWord {
    std::string text;   // UTF-8, no white space
    int x = 0;          // box in page pixels, top left origin
    int y = 0;
    int w = 0;
    int h = 0;
    int conf = 0;       // 0..100
    int line = 0;       // index of the word's line in the page (reading order)
    bool operator==(const PageWord&) const = default;
};

struct PageText {
    std::vector<PageWord> words;

    // The words joined by single spaces, lines by "\n" (no trailing newline).
    std::string plainText() const;
    // A compact form for the page's cache, and back. parse() throws std::runtime_error on bytes
    // that serialize() did not make.
    std::string serialize() const;
    static PageText parse(std::string_view bytes);
    bool operator==(const PageText&) const = default;
};

// Recognises an image in languages (tesseract's names joined by '+'); throws std::runtime_error
// when it cannot (e.g. a language that is not installed). Called on worker threads, several at
// a time.
using TextRecognizer = std::function<PageText(const QImage& image, int dpi, const std::string& languages)>;

void setTextRecognizer(TextRecognizer recognizer);
bool hasTextRecognizer();

// The page's text in languages, recognised once per bitmap (and kept). Throws std::runtime_error
// without a recogniser or when recognition fails (the failure is not kept: the next asker tries
// again).
std::shared_ptr<const PageText> pageText(const Page& page, const std::string& languages);
// True when the page's text in languages is already made.
bool hasPageText(const Page& page, const std::string& languages);

} // namespace tavimo
