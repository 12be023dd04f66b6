/*
 * Builds the invisible text layer that a PDF page draws over its image. pdfTextLayerContent turns
 * each recognised word into a text-showing operator: utf16 and appendHex make its two-byte codes,
 * and the word's box is scaled from image pixels to page points. pdfTextFontObjects supplies the
 * six object bodies of the font that those operators select by kPdfTextFontName. The font's
 * CIDToGIDMap and ToUnicode streams are built and deflated on the first call only, then kept for
 * later documents.
 */
#include "output/PdfTextLayer.h"

#include "output/GlyphlessFont.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <zlib.h>

namespace tavimo {
namespace {

// A number with at most two decimals, written without the locale (a comma would break the
// content stream).
std::string num(double value)
{
    // Rounds to hundredths once and works on the magnitude. For -3.456 this gives -346, then "-3"
    // and ".46". A trailing zero is dropped, so 2.5 gives "2.5" and 2.0 gives "2". A value that
    // rounds to zero, such as -0.004, gives "0" without a sign.
    const long long hundredths = std::llround(value * 100.0);
    const bool negative = hundredths < 0;
    const unsigned long long a = static_cast<unsigned long long>(negative ? -hundredths : hundredths);
    std::string text = (negative ? "-" : "") + std::to_string(a / 100);
    if (const unsigned long long frac = a % 100; frac != 0) {
        text += '.';
        // The tens digit is always written when there is a fraction, so 0.05 gives ".05".
        text += char('0' + frac / 10);
        if (frac % 10)
            text += char('0' + frac % 10);
    }
    return text;
}

// The UTF-16 code units (Basic Multilingual Plane only) of UTF-8 text; a bad or supplementary
// sequence gives U+FFFD.
std::vector<std::uint16_t> utf16(const std::string& text)
{
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A continuation or invalid lead byte gives 0.
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        std::uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        // A sequence that would run past the end of the text fails as a whole.
        bool ok = length > 0 && i + std::size_t(length) <= text.size();
        for (int k = 1; ok && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + std::size_t(k)]);
            ok = (next >> 6) == 2;
            cp = (cp << 6) | (next & 0x3F);
        }
        // After a bad sequence only the lead byte is consumed, and the next bytes are read again
        // as lead bytes. For "\xC3(" this gives U+FFFD and then '('.
        i += ok ? std::size_t(length) : 1;
        if (!ok || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        units.push_back(std::uint16_t(cp));
    }
    return units;
}

// Four upper-case hex digits, most significant first; for example 0x20 gives "0020".
void appendHex(std::string& out, std::uint16_t unit)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xF];
}

// The output buffer is sized by compressBound, so a single compress2 call suffices, and it is then
// trimmed to the bytes produced.
std::string deflate(const std::string& data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  uLong(data.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        throw std::runtime_error("PDF: zlib compression failed");
    out.resize(size);
    return out;
}

// /Length is the size of the compressed bytes, which is what a stream dictionary needs.
std::string flateStream(const std::string& data)
{
    const std::string packed = deflate(data);
    return "<< /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed
           + "\nendstream";
}

// Every code draws glyph 1, the font's empty glyph.
std::string cidToGidMap()
{
    // Holds 65536 big-endian two-byte glyph ids: each high byte at an even index stays 0 and each
    // low byte is set to 1.
    std::string map(2 * 65536, '\0');
    for (std::size_t i = 1; i < map.size(); i += 2)
        map[i] = '\x01';
    return map;
}

// Each code means the UTF-16 unit of its own value (the surrogate range is left out).
std::string toUnicodeCMap()
{
    // Makes one bfrange per high byte, mapping <hh00>..<hhFF> onto <hh00>. Skipping D8 to DF
    // leaves 248 ranges.
    std::vector<std::string> ranges;
    for (int high = 0; high < 256; ++high) {
        if (high >= 0xD8 && high <= 0xDF)
            continue;
        std::string from, to;
        appendHex(from, std::uint16_t(high << 8));
        appendHex(to, std::uint16_t((high << 8) | 0xFF));
        ranges.push_back("<" + from + "> <" + to + "> <" + from + ">\n");
    }
    std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                       "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // Ranges are written in blocks of at most 100, so 248 ranges become blocks of 100, 100 and 48.
    for (std::size_t i = 0; i < ranges.size(); i += 100) {
        const std::size_t count = std::min<std::size_t>(100, ranges.size() - i);
        cmap += std::to_string(count) + " beginbfrange\n";
        for (std::size_t k = i; k < i + count; ++k)
            cmap += ranges[k];
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// Matches the font's /DW 500, the glyph width per 1000 units of em.
constexpr double kGlyphAdvance = 0.5;   // of the font size

} // namespace

std::string pdfTextLayerContent(const PageText& text, int imageWidth, int imageHeight, int pageWidth,
                                int pageHeight)
{
    if (text.words.empty() || imageWidth <= 0 || imageHeight <= 0)
        return {};
    // Points per pixel: a 2480-pixel-wide image on a 595-point page gives about 0.24.
    const double sx = double(pageWidth) / imageWidth;
    const double sy = double(pageHeight) / imageHeight;
    // BT opens one text object for the whole page, and 3 Tr makes every following word invisible.
    std::string out = "BT\n3 Tr\n";
    int lineTop = 0, lineBottom = 0;
    for (std::size_t i = 0; i < text.words.size(); ++i) {
        const PageWord& word = text.words[i];
        // The words of a line are expected to be consecutive. At a line's first word the loop
        // scans ahead to find the line's full vertical extent.
        if (i == 0 || word.line != text.words[i - 1].line) {
            // The words of a line share its height and its bottom: a small word (a full stop, a
            // dash) stays on its line for the programs that read the text back.
            lineTop = word.y;
            lineBottom = word.y + word.h;
            for (std::size_t k = i; k < text.words.size() && text.words[k].line == word.line; ++k) {
                lineTop = std::min(lineTop, text.words[k].y);
                lineBottom = std::max(lineBottom, text.words[k].y + text.words[k].h);
            }
        }
        const std::vector<std::uint16_t> units = utf16(word.text);
        // Skipped words still count as line neighbours, so the word before one keeps its trailing
        // space.
        if (units.empty() || word.w <= 0 || lineBottom <= lineTop)
            continue;
        const bool lastOfLine = i + 1 == text.words.size() || text.words[i + 1].line != word.line;
        // The font size is the line height in points, and Tz stretches the glyphs to the box
        // width. For a 40 px line with sy 0.25 the size is 10. Four characters in a 60 px box with
        // sx 0.25 span 15 points against a natural 4 × 0.5 × 10 = 20, so the scale is 75. The
        // appended space is not counted and falls just past the box.
        const double size = (lineBottom - lineTop) * sy;
        const double width = word.w * sx;
        const double scale = 100.0 * width / (double(units.size()) * kGlyphAdvance * size);
        std::string hex;
        for (std::uint16_t u : units)
            appendHex(hex, u);
        if (!lastOfLine)
            appendHex(hex, 0x20);
        out += kPdfTextFontName;
        // Places the text origin at the word's left edge and the line's bottom. PDF y runs upward,
        // hence pageHeight minus the scaled bottom.
        out += ' ' + num(size) + " Tf " + num(scale) + " Tz 1 0 0 1 " + num(word.x * sx) + ' '
               + num(pageHeight - lineBottom * sy) + " Tm <" + hex + "> Tj\n";
    }
    out += "ET\n";
    return out;
}

std::vector<std::string> pdfTextFontObjects(int firstObject)
{
    // References to the five objects that follow the Type0 font, in the order the returned entries
    // take.
    const std::string cid = std::to_string(firstObject + 1) + " 0 R";
    const std::string descriptor = std::to_string(firstObject + 2) + " 0 R";
    const std::string file = std::to_string(firstObject + 3) + " 0 R";
    const std::string map = std::to_string(firstObject + 4) + " 0 R";
    const std::string unicode = std::to_string(firstObject + 5) + " 0 R";
    // Initialised once, on the first call in the process.
    static const std::string mapStream = flateStream(cidToGidMap());
    static const std::string unicodeStream = flateStream(toUnicodeCMap());
    // The font bytes are embedded unfiltered, so /Length and /Length1 are both the full size.
    const std::string font(reinterpret_cast<const char*>(kGlyphlessFont), kGlyphlessFontSize);
    return {
        "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H /DescendantFonts [" + cid
            + "] /ToUnicode " + unicode + " >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /FontDescriptor "
            + descriptor + " /CIDToGIDMap " + map + " /DW 500 >>",
        "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 0 500 1000] /ItalicAngle 0 "
        "/Ascent 1000 /Descent -1 /CapHeight 1000 /StemV 80 /FontFile2 "
            + file + " >>",
        "<< /Length " + std::to_string(font.size()) + " /Length1 " + std::to_string(font.size()) + " >>\nstream\n"
            + font + "\nendstream",
        mapStream,
        unicodeStream,
    };
}

} // namespace tavimo
