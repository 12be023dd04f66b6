/*
 * Checks hixieChallengeResponse against one known answer and against malformed keys, and checks
 * md5Digest against reference digests. The hex helper turns each raw digest into lowercase text so
 * it can be compared with the published values.
 */
#include "platform/net/HixieHandshake.h"
#include "platform/net/Md5.h"

#include <gtest/gtest.h>

namespace tavimo::net {
namespace {

TEST(HixieHandshake, AnswersTheKnownChallenge)
{
    // The expected answer is compared as a 16-byte string built from the literal, so any differing
    // byte fails the test.
    EXPECT_EQ(hixieChallengeResponse("4 @1  46546xW%0l 1 5", "12998 5 Y3 1  .P00", "^n:ds[4U"),
              std::string("8jKS'y:G*Co,Wxa-"));
}

// Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5". The output is
// therefore twice as long as the input, and an empty input gives an empty string.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

TEST(Md5, MatchesTheReferenceDigests)
{
    // RFC 1321 test suite, plus lengths around the 56- and 64-byte padding edges.
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    };
    // The failure message prints the input size, because the long repeated-'a' inputs are hard to
    // tell apart when printed.
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(hex(md5Digest(input)), expected) << input.size() << " bytes";
}

TEST(HixieHandshake, RefusesMalformedKeys)
{
    struct Case {
        const char* key1;
        const char* key2;
        const char* key3;
    };
    // The fifth case has empty keys, so neither key has a space or a digit.
    const Case cases[] = {
        {"12345", "1 2", "12345678"},                 // key1 has no space
        {"1 0 1", "1 2", "12345678"},                 // 101 / 2 leaves a remainder
        {"99999999999 9", "1 2", "12345678"},         // more than 32 bits
        {"4 @1  46546xW%0l 1 5", "12998 5 Y3 1  .P00", "short"}, // key3 under 8 bytes
        {"", "", "12345678"},
    };
    // The result must convert to false for every case; key1 and key2 are printed so the failing
    // case can be identified.
    for (const auto& c : cases)
        EXPECT_FALSE(hixieChallengeResponse(c.key1, c.key2, c.key3)) << c.key1 << " / " << c.key2;
}

} // namespace
} // namespace tavimo::net
