/*
 * Computes the Hixie-76 answer. Each key is reduced to a 32-bit number, the two numbers are
 * written big-endian ahead of the first 8 bytes of key3, and those 16 bytes are handed to
 * md5Digest.
 */
#include "platform/net/HixieHandshake.h"

#include "platform/net/Md5.h"

#include <cstdint>

namespace tavimo::net {

namespace {

std::optional<std::uint32_t> keyNumber(std::string_view key)
{
    std::uint64_t digits = 0;
    std::uint64_t spaces = 0;
    // Digits are joined in order and spaces are counted; every other character is ignored.
    // Example: "1 2 0" gives 120 over 2 spaces, so 60.
    for (char c : key) {
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + std::uint64_t(c - '0');
            // The bound keeps digits * 10 plus the next digit within 64 bits.
            if (digits > 0xFFFFFFFFull * 1024) // far past any valid key
                return std::nullopt;
        } else if (c == ' ') {
            ++spaces;
        }
    }
    if (spaces == 0 || digits % spaces != 0 || digits / spaces > 0xFFFFFFFFull)
        return std::nullopt;
    return std::uint32_t(digits / spaces);
}

void appendBigEndian(std::string& out, std::uint32_t value)
{
    // Most significant byte first: 60 is appended as 00 00 00 3C.
    out.push_back(char((value >> 24) & 0xFF));
    out.push_back(char((value >> 16) & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
    out.push_back(char(value & 0xFF));
}

} // namespace

std::optional<std::string> hixieChallengeResponse(std::string_view key1, std::string_view key2,
                                                  std::string_view key3)
{
    auto n1 = keyNumber(key1);
    auto n2 = keyNumber(key2);
    // Only the first 8 bytes of key3 enter the challenge; any bytes after them are ignored.
    if (!n1 || !n2 || key3.size() < 8)
        return std::nullopt;
    std::string challenge;
    appendBigEndian(challenge, *n1);
    appendBigEndian(challenge, *n2);
    challenge.append(key3.substr(0, 8));

    return md5Digest(challenge);
}

} // namespace tavimo::net
