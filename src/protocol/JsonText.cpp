#include "protocol/JsonText.h"

#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace tavimo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Escapes of the bytes below 128 that need one, padded to 8 bytes for a fixed-size copy.
struct Escape {
    unsigned char length;
    char text[7];
};

constexpr std::array<Escape, 128> makeEscapes()
{
    std::array<Escape, 128> table{};
    for (int c = 0; c < 32; ++c)
        table[c] = Escape{6, {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], 0}};
    table['\b'] = Escape{2, {'\\', 'b'}};
    table['\t'] = Escape{2, {'\\', 't'}};
    table['\n'] = Escape{2, {'\\', 'n'}};
    table['\f'] = Escape{2, {'\\', 'f'}};
    table['\r'] = Escape{2, {'\\', 'r'}};
    table['"'] = Escape{2, {'\\', '"'}};
    table['\\'] = Escape{2, {'\\', '\\'}};
    table['/'] = Escape{2, {'\\', '/'}}; // looked up by the indented form only
    return table;
}
constexpr std::array<Escape, 128> kEscapes = makeEscapes();

enum : unsigned char { kCompactSpecial = 1, kIndentedSpecial = 2 };

constexpr std::array<unsigned char, 256> makeClasses()
{
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool compact = c < 32 || c == '"' || c == '\\';
        const bool indented = compact || c == '/' || c >= 128;
        table[c] = (compact ? kCompactSpecial : 0) | (indented ? kIndentedSpecial : 0);
    }
    return table;
}
constexpr std::array<unsigned char, 256> kClasses = makeClasses();

template <bool Indented>
bool isSpecial(unsigned char c)
{
    return kClasses[c] & (Indented ? kIndentedSpecial : kCompactSpecial);
}

#ifdef __SSE2__
// Bit i set when byte i of `v` needs an escape.
template <bool Indented>
unsigned specialMask(__m128i v)
{
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
    __m128i special = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    if constexpr (Indented) {
        special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
        return static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(v));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

char* writeUnit(char* d, unsigned unit)
{
    d[0] = '\\';
    d[1] = 'u';
    d[2] = kHex[(unit >> 12) & 15];
    d[3] = kHex[(unit >> 8) & 15];
    d[4] = kHex[(unit >> 4) & 15];
    d[5] = kHex[unit & 15];
    return d + 6;
}

bool inRange(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// Writes the character starting at p (a byte from 128 up) as UTF-16 \u escapes; returns the
// byte after it. Needs 12 bytes at d.
const unsigned char* writeNonAscii(const unsigned char* p, const unsigned char* end, char*& d)
{
    const unsigned char c = p[0];
    const size_t available = static_cast<size_t>(end - p);
    unsigned codePoint = c;
    size_t length = 1;
    if (c >= 0xc2 && c <= 0xdf) {
        if (available >= 2 && inRange(p[1], 0x80, 0xbf)) {
            codePoint = ((c & 0x1fu) << 6) | (p[1] & 0x3fu);
            length = 2;
        }
    } else if (c >= 0xe0 && c <= 0xef) {
        const unsigned char low = c == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
        const unsigned char high = c == 0xed ? 0x9f : 0xbf; // no surrogates
        if (available >= 3 && inRange(p[1], low, high) && inRange(p[2], 0x80, 0xbf)) {
            codePoint = ((c & 0x0fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu);
            length = 3;
        }
    } else if (c >= 0xf0 && c <= 0xf4) {
        const unsigned char low = c == 0xf0 ? 0x90 : 0x80;  // no overlong forms
        const unsigned char high = c == 0xf4 ? 0x8f : 0xbf; // nothing above U+10FFFF
        if (available >= 4 && inRange(p[1], low, high) && inRange(p[2], 0x80, 0xbf) && inRange(p[3], 0x80, 0xbf)) {
            codePoint = ((c & 0x07u) << 18) | ((p[1] & 0x3fu) << 12) | ((p[2] & 0x3fu) << 6) | (p[3] & 0x3fu);
            length = 4;
        }
    }
    // An ill-formed byte keeps codePoint == c and length 1: it is written as \u00xx.
    if (codePoint >= 0x10000) {
        codePoint -= 0x10000;
        d = writeUnit(d, 0xd800 + (codePoint >> 10));
        d = writeUnit(d, 0xdc00 + (codePoint & 0x3ff));
    } else {
        d = writeUnit(d, codePoint);
    }
    return p + length;
}

// Writes the escape of the byte at p (one below 128 that needs one) and returns the next byte.
// A CR LF pair, the line break of every base64 text, is written in one step. Needs 8 bytes at d.
[[gnu::always_inline]] inline const unsigned char* writeEscape(const unsigned char* p, const unsigned char* end,
                                                                char*& d)
{
    if (p[0] == '\r' && end - p >= 2 && p[1] == '\n') {
        std::memcpy(d, "\\r\\n", 4);
        d += 4;
        return p + 2;
    }
    const Escape& escape = kEscapes[*p];
    std::memcpy(d, escape.text, sizeof escape.text);
    d += escape.length;
    return p + 1;
}

#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAVIMO_JSON_AVX2 1
// The compact form's block loop with 32-byte blocks, for processors that have AVX2 (checked
// once at run time; the build itself targets plain x86-64).
__attribute__((target("avx2"))) const unsigned char* writeCompactBlocksAvx2(const unsigned char* p,
                                                                          const unsigned char* end,
                                                                          char*& cursor, char* stop)
{
    char* d = cursor; // a local copy stays in a register
    const __m256i controlMax = _mm256_set1_epi8(0x1f);
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    while (end - p >= 32 && d <= stop) {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + 4096), _MM_HINT_T0);
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), block);
        const __m256i special = _mm256_or_si256(
            _mm256_cmpeq_epi8(_mm256_min_epu8(block, controlMax), block),
            _mm256_or_si256(_mm256_cmpeq_epi8(block, quote), _mm256_cmpeq_epi8(block, backslash)));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(special));
        if (__builtin_expect(mask == 0, 1)) {
            p += 32;
            d += 32;
            continue;
        }
        const unsigned clean = static_cast<unsigned>(__builtin_ctz(mask));
        p += clean;
        d += clean;
        p = writeEscape(p, end, d);
    }
    cursor = d;
    return p;
}

bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

template <bool Indented>
void writeText(JsonSink& sink, std::string_view text)
{
    // Room kept free at the cursor: one 32-byte block store or the longest escape (12 bytes).
    constexpr size_t kStep = 48;
    sink.put('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p != end) {
        char* d = sink.room(4 * kStep);
        char* const stop = sink.limit() - kStep;
#ifdef TAVIMO_JSON_AVX2
        if (!Indented && haveAvx2())
            p = writeCompactBlocksAvx2(p, end, d, stop);
#endif
#ifdef __SSE2__
        // Copy 16 bytes at a time and look for bytes that need an escape in the same step; the
        // copy of a block stays valid up to its first such byte.
        while (end - p >= 16 && d <= stop) {
            // Long texts come from memory, not cache: ask for them well ahead.
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + 4096), _MM_HINT_T0);
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), block);
            const unsigned mask = specialMask<Indented>(block);
            if (__builtin_expect(mask == 0, 1)) {
                p += 16;
                d += 16;
                continue;
            }
            const unsigned clean = static_cast<unsigned>(__builtin_ctz(mask));
            p += clean;
            d += clean;
            p = (Indented && *p >= 128) ? writeNonAscii(p, end, d) : writeEscape(p, end, d);
        }
#endif
        while (p != end && d <= stop) {
            if (!isSpecial<Indented>(*p))
                *d++ = static_cast<char>(*p++);
            else
                p = (Indented && *p >= 128) ? writeNonAscii(p, end, d) : writeEscape(p, end, d);
        }
        sink.setCursor(d);
    }
    sink.put('"');
}

} // namespace

void appendCompactText(JsonSink& sink, std::string_view text)
{
    writeText<false>(sink, text);
}

void appendIndentedText(JsonSink& sink, std::string_view text)
{
    writeText<true>(sink, text);
}

} // namespace tavimo
