/*
 * Tests base64Lines, which turns bytes into base64 text in lines of 76 characters, ending each
 * full line with CR LF and leaving the last partial line bare. Fixed strings check the exact
 * output, a table of sizes near line edges checks length, break count and a trailing CR LF, and
 * random sizes check the length formula. checkAndDecode verifies the line layout and decodes the
 * text with Qt's strict decoder.
 */
#include "output/Base64.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tavimo {
namespace {

// The same n and seed always give the same bytes, so failures reproduce; each byte is the low 8
// bits of one generator draw.
std::string bytesOf(std::size_t n, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng() & 0xFF);
    return s;
}

// Checks the line form and decodes with Qt's strict decoder; returns the decoded bytes.
std::string checkAndDecode(const std::string& text)
{
    std::string joined;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto crlf = text.find("\r\n", pos);
        if (crlf == std::string::npos) {
            // Text that ends in CR LF leaves the loop with pos at the end and never reaches this
            // branch, so a bare tail must hold 1 to 75 characters.
            const std::size_t last = text.size() - pos;
            EXPECT_GT(last, 0u);
            EXPECT_LT(last, 76u) << "a full line must end with CR LF";
            joined += text.substr(pos);
            break;
        }
        EXPECT_EQ(crlf - pos, 76u) << "line at " << pos;
        joined += text.substr(pos, crlf - pos);
        pos = crlf + 2;
    }
    EXPECT_EQ(joined.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // AbortOnBase64DecodingErrors makes misplaced padding or stray characters fail the status
    // check instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(joined),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_EQ(decoded.decodingStatus, QByteArray::Base64DecodingStatus::Ok);
    return decoded.decoded.toStdString();
}

TEST(Base64, GoldenTexts)
{
    EXPECT_EQ(base64Lines(""), "");
    EXPECT_EQ(base64Lines("M"), "TQ==");
    EXPECT_EQ(base64Lines("Ma"), "TWE=");
    EXPECT_EQ(base64Lines("Man"), "TWFu");
    EXPECT_EQ(base64Lines(std::string("\xFB\xFF\x00", 3)), "+/8A");
    // 57 bytes: exactly one full line, which ends with CR LF
    EXPECT_EQ(base64Lines(std::string(57, '\0')), std::string(76, 'A') + "\r\n");
    // 58 bytes: the second line holds two characters and "==", without CR LF
    EXPECT_EQ(base64Lines(std::string(58, '\0')), std::string(76, 'A') + "\r\nAA==");
}

struct LineCase {
    std::size_t bytes;
    std::size_t chars;     // without line breaks
    std::size_t breaks;
    bool endsWithCrLf;
};

class Base64Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Base64Lines, LengthBreaksAndRoundTrip)
{
    const LineCase c = GetParam();
    const std::string input = bytesOf(c.bytes, unsigned(c.bytes) + 7);
    const std::string text = base64Lines(input);
    // Each break adds two bytes: 1000 input bytes give 4 * 334 = 1336 characters and 17 breaks, so
    // 1370 bytes in all.
    EXPECT_EQ(text.size(), c.chars + 2 * c.breaks);
    std::size_t breaks = 0;
    for (auto p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
        ++breaks;
    EXPECT_EQ(breaks, c.breaks);
    EXPECT_EQ(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0, c.endsWithCrLf);
    EXPECT_EQ(checkAndDecode(text), input);
}

// 55 to 57 bytes all round up to 76 characters, one full line ended by CR LF; 58 bytes put four
// characters on a bare second line.
INSTANTIATE_TEST_SUITE_P(Cases, Base64Lines,
                         ::testing::Values(LineCase{0, 0, 0, false}, LineCase{1, 4, 0, false},
                                           LineCase{2, 4, 0, false}, LineCase{3, 4, 0, false},
                                           LineCase{54, 72, 0, false}, LineCase{55, 76, 1, true},
                                           LineCase{56, 76, 1, true}, LineCase{57, 76, 1, true},
                                           LineCase{58, 80, 1, false}, LineCase{112, 152, 2, true},
                                           LineCase{114, 152, 2, true}, LineCase{115, 156, 2, false},
                                           LineCase{570, 760, 10, true}, LineCase{1000, 1336, 17, false}));

TEST(Base64, RandomSizesDecodeBack)
{
    std::mt19937 rng(42);
    for (int i = 0; i < 200; ++i) {
        const std::size_t n = rng() % 3000;
        const std::string input = bytesOf(n, unsigned(i));
        const std::string text = base64Lines(input);
        ASSERT_EQ(checkAndDecode(text), input) << "size " << n;
        // That is 4 * ceil(n / 3) characters, with a break after every full 76, including a
        // trailing one when chars is a multiple of 76.
        const std::size_t chars = 4 * ((n + 2) / 3);
        ASSERT_EQ(text.size(), chars + 2 * (chars / 76)) << "size " << n;
    }
}

} // namespace
} // namespace tavimo
