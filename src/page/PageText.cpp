/*
 * Turns recognised words into plain text and into a tab-separated record format kept in a page's
 * cache, and parses that format back. pageText() copies the installed recogniser under the shared
 * mutex, then asks the page cache for the entry keyed by the language set, passing a producer that
 * runs the recogniser and serialises its result. Each call parses the cached bytes into a new
 * PageText.
 */
#include "page/PageText.h"

#include <charconv>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tavimo {
namespace {

// One mutex guards both the installed recogniser and the map of text cache keys.
std::mutex g_mutex;
TextRecognizer g_recognizer;

// Each set of languages keeps its text under a cache key of its own (from 1000 on, past the
// encoded forms' keys), so that a page read in other languages is recognised again.
int textCacheKey(const std::string& languages)
{
    static std::map<std::string, int> keys;
    std::lock_guard lock(g_mutex);
    // try_emplace leaves an existing entry alone, so a set keeps its first key; new sets number on
    // from the map's size, e.g. "eng" gets 1000, then "deu" 1001, and "eng" again 1000.
    auto [it, added] = keys.try_emplace(languages, 1000 + int(keys.size()));
    return it->second;
}

bool readInt(std::string_view& rest, int& value)
{
    const auto tab = rest.find('\t');
    if (tab == std::string_view::npos)
        return false;
    // Parses only the text before the tab and requires the whole field to be a number: "12\t…"
    // gives 12 and drops "12\t", while "12a\t" or an empty field fails and leaves rest unchanged.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + tab, value);
    if (ec != std::errc() || end != rest.data() + tab)
        return false;
    rest.remove_prefix(tab + 1);
    return true;
}

} // namespace

std::string PageText::plainText() const
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += words[i].line != words[i - 1].line ? '\n' : ' ';
        text += words[i].text;
    }
    return text;
}

// One word a line: line, x, y, w, h, conf and the text, separated by tabs.
std::string PageText::serialize() const
{
    std::string bytes;
    for (const PageWord& w : words) {
        // This field order must match the pointer list in parse().
        for (int v : {w.line, w.x, w.y, w.w, w.h, w.conf}) {
            bytes += std::to_string(v);
            bytes += '\t';
        }
        for (char c : w.text)
            bytes += (c == '\n' || c == '\t') ? ' ' : c;
        bytes += '\n';
    }
    return bytes;
}

PageText PageText::parse(std::string_view bytes)
{
    PageText text;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        // Every record, the last included, must end in '\n'; empty bytes give a page with no
        // words.
        if (end == std::string_view::npos)
            throw std::runtime_error("page text: unterminated word");
        std::string_view rest = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        PageWord w;
        for (int* v : {&w.line, &w.x, &w.y, &w.w, &w.h, &w.conf})
            if (!readInt(rest, *v))
                throw std::runtime_error("page text: bad word");
        w.text = std::string(rest);
        text.words.push_back(std::move(w));
    }
    return text;
}

void setTextRecognizer(TextRecognizer recognizer)
{
    std::lock_guard lock(g_mutex);
    g_recognizer = std::move(recognizer);
}

bool hasTextRecognizer()
{
    std::lock_guard lock(g_mutex);
    return bool(g_recognizer);
}

std::shared_ptr<const PageText> pageText(const Page& page, const std::string& languages)
{
    // Copying the recogniser under the lock lets recognition run without holding g_mutex.
    TextRecognizer recognizer;
    {
        std::lock_guard lock(g_mutex);
        recognizer = g_recognizer;
    }
    const auto bytes = page.cache().get(textCacheKey(languages), [&] {
        if (!recognizer)
            throw std::runtime_error("no text recogniser");
        const QImage image = page.image();
        if (image.isNull())
            throw std::runtime_error("page text: the page cannot be read");
        // The page's horizontal resolution is passed as the dpi.
        return recognizer(image, page.dpiX(), languages).serialize();
    });
    return std::make_shared<const PageText>(PageText::parse(*bytes));
}

bool hasPageText(const Page& page, const std::string& languages)
{
    // Asking also registers a cache key for a language set not seen before.
    return page.cache().has(textCacheKey(languages));
}

} // namespace tavimo
