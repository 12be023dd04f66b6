#include "output/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tavimo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: three input bytes become two table look-ups.
struct PairTable {
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable()
    {
        for (int i = 0; i < 4096; ++i) {
            chars[2 * i] = kAlphabet[i >> 6];
            chars[2 * i + 1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

constexpr std::size_t kGroupsPerLine = 19;               // 19 groups of four: 76 characters
constexpr std::size_t kBytesPerLine = 3 * kGroupsPerLine; // 57 input bytes per full line

inline char* putGroup(char* out, const unsigned char* in)
{
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    std::memcpy(out, &kPairs.chars[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs.chars[2 * (v & 0xFFF)], 2);
    return out + 4;
}

} // namespace

std::string base64Lines(std::string_view bytes)
{
    const std::size_t n = bytes.size();
    const std::size_t groups = (n + 2) / 3;
    // The line counter passes 75 after every 19th group, the last one included.
    const std::size_t breaks = groups / kGroupsPerLine;
    std::string text;
    text.resize(4 * groups + 2 * breaks);

    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* out = text.data();

    const std::size_t fullLines = n / kBytesPerLine;
    for (std::size_t line = 0; line < fullLines; ++line) {
        for (std::size_t g = 0; g < kGroupsPerLine; ++g, in += 3)
            out = putGroup(out, in);
        *out++ = '\r';
        *out++ = '\n';
    }

    std::size_t rest = n - fullLines * kBytesPerLine;   // below 57
    // 55 or 56 bytes left: the short last group is the 19th of its line, so the line breaks.
    const bool lastLineFull = rest > kBytesPerLine - 3;
    for (; rest >= 3; rest -= 3, in += 3)
        out = putGroup(out, in);
    if (rest == 1) {
        const unsigned v = in[0];
        *out++ = kAlphabet[v >> 2];
        *out++ = kAlphabet[(v & 3) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (rest == 2) {
        const unsigned v = (unsigned(in[0]) << 8) | in[1];
        *out++ = kAlphabet[v >> 10];
        *out++ = kAlphabet[(v >> 4) & 63];
        *out++ = kAlphabet[(v & 15) << 2];
        *out++ = '=';
    }
    if (lastLineFull) {
        *out++ = '\r';
        *out++ = '\n';
    }
    return text;
}

} // namespace tavimo
