#pragma once
// What the program does to pages beyond scanning them: blank pages, text recognition, the kind of
// PDF. Plain values; the settings file keeps them in its section "processing" and the session
// hands them to the page pipeline. The defaults leave every page and document as the scanner and
// the writers make them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavimo {

// What happens to a page that holds nothing.
enum class BlankPages {
    Keep,     // nothing: the page is treated like any other
    Mark,     // the page stays and is marked as blank in the strip
    Remove,   // the page is neither pushed nor added
};

struct ProcessingSettings {
    BlankPages blankPages = BlankPages::Keep;
    bool ocr = false;                        // recognise the text of every page
    std::string ocrLanguages = "chi_sim+eng";   // tesseract's language names joined by '+'
    bool autoRotate = true;                  // with ocr: turn pages upright
    bool pdfA = false;                       // PDF documents as PDF/A-2b

    bool operator==(const ProcessingSettings&) const = default;
};

// The settings file's and the wire's words for BlankPages: "keep", "mark", "remove".
constexpr std::string_view blankPagesName(BlankPages value)
{
    switch (value) {
    case BlankPages::Mark: return "mark";
    case BlankPages::Remove: return "remove";
    case BlankPages::Keep: break;
    }
    return "keep";
}

constexpr std::optional<BlankPages> blankPagesFromName(std::string_view name)
{
    if (name == "keep")
        return BlankPages::Keep;
    if (name == "mark")
        return BlankPages::Mark;
    if (name == "remove")
        return BlankPages::Remove;
    return std::nullopt;
}

// True for one or more language names of lower-case letters, digits and '_' joined by single
// '+' (at most 8 names, each at most 32 characters): what may be handed to the recogniser and
// stored, never a path.
constexpr bool validOcrLanguages(std::string_view text)
{
    if (text.empty() || text.size() > 8 * 33)
        return false;
    int names = 0;
    std::size_t length = 0;
    for (const char c : text) {
        if (c == '+') {
            if (length == 0)
                return false;
            ++names;
            length = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed || ++length > 32)
            return false;
    }
    return length > 0 && names + 1 <= 8;
}

} // namespace tavimo
