#include "protocol/Dispatcher.h"
#include "protocol/JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

using namespace tavimo;
using JsonObject = Reply;

namespace {

// A plain byte-at-a-time escaper for the compact form, to check the block-wise one against.
std::string referenceCompactText(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            // c is unsigned char, so bytes 128–255 compare as large values, not negative ones, and
            // reach the copying branch.
            if (c < 32) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Text long enough to cross the writer's internal buffer many times, with special bytes at
// every offset modulo 16 (block boundaries) and multi-byte characters straddling them.
std::string mixedLongText()
{
    const std::string pieces[] = {"abcdefghijklmnopqrstuvwxyz", "\r\n", "中文", "\"", "\\", "/",
                                  "\x01", "\x1f", "😀", "é", "\x7f", "0123456789ABCDEF", "\t"};
    std::string text;
    // The piece index (i * 7 + i / 13) % 13 changes the order of pieces. The i % 17 filler bytes
    // shift where the next piece lands, so special bytes fall at changing offsets within 16-byte
    // blocks. The loop stops once the text reaches 200000 bytes.
    for (size_t i = 0; text.size() < 200000; ++i) {
        const std::string& piece = pieces[(i * 7 + i / 13) % std::size(pieces)];
        text += piece;
        text.append(i % 17, 'x');
    }
    return text;
}

} // namespace

TEST(CompactForm, RepliesKeepTheOrderKeysWereFirstSet)
{
    JsonObject reply;
    reply["imageBeforeCount"] = 0;
    reply["cmd_type"] = "scanComplete";
    reply["imageAfterCount"] = 3;
    reply["imageCount"] = 3;
    reply["imageBeforeCount"] = 1; // setting again keeps the first place
    EXPECT_EQ(toCompact(reply),
              R"({"imageBeforeCount":1,"cmd_type":"scanComplete","imageAfterCount":3,"imageCount":3})");
}

TEST(CompactForm, TextEscapesOnlyQuoteBackslashAndControls)
{
    const std::string text = "q\"b\\s\bt\tn\nf\fr\r\x01\x1f\x0b/中文é😀\x7f";
    const std::string expected = "\"q\\\"b\\\\s\\bt\\tn\\nf\\fr\\r\\u0001\\u001f\\u000b/中文é😀\x7f\"";
    EXPECT_EQ(toCompact(JsonObject(text)), expected);
}

TEST(CompactForm, TextEndingInCarriageReturnStopsAtItsEnd)
{
    // The view ends between CR and LF: the byte after it is not part of the text.
    const std::string buffer = "ab\r\ncd\r\n";
    std::string out;
    // substr(0, 3) is "ab\r" and substr(4, 3) is "cd\r". Both writers must end at the view's last
    // byte instead of reading the following '\n' to pair it with CR. Both append to the same out.
    writeCompactText(std::string_view(buffer).substr(0, 3), out);
    writeIndentedText(std::string_view(buffer).substr(4, 3), out);
    EXPECT_EQ(out, R"("ab\r""cd\r")");
}

TEST(CompactForm, BytesThatAreNotUtf8PassThroughUntouched)
{
    // \xff is never valid UTF-8, \xc3 is cut short by '(', and \xed\xa0\x80 encodes a surrogate.
    // None of them may be changed or cause an error.
    const std::string text = "a\xff\xc3(\xed\xa0\x80z";
    std::string out;
    writeCompactText(text, out);
    EXPECT_EQ(out, "\"a\xff\xc3(\xed\xa0\x80z\"");
    // nlohmann's own dump refuses such text; the writer must not.
    JsonObject reply = {{"name", text}};
    EXPECT_EQ(toCompact(reply), "{\"name\":\"a\xff\xc3(\xed\xa0\x80z\"}");
}

TEST(CompactForm, NestedValuesAndScalars)
{
    JsonObject reply;
    reply["cmd_type"] = "getAllImage";
    reply["list"] = JsonObject::array({1, JsonObject::array(), JsonObject::object(),
                                       JsonObject::array({true, false, nullptr})});
    reply["inner"] = {{"c", -5}, {"d", JsonObject::object({{"e", ""}})}};
    // Both 64-bit extremes print as exact integers. Among the reals, 1e20 prints as 1e+20, -0.0 as
    // -0 and NaN as null.
    reply["min"] = std::numeric_limits<std::int64_t>::min();
    reply["max"] = std::numeric_limits<std::uint64_t>::max();
    reply["reals"] = JsonObject::array({2.5, 0.1, 1e20, -0.0, std::nan("")});
    EXPECT_EQ(toCompact(reply),
              R"({"cmd_type":"getAllImage","list":[1,[],{},[true,false,null]],"inner":{"c":-5,"d":{"e":""}},)"
              R"("min":-9223372036854775808,"max":18446744073709551615,"reals":[2.5,0.1,1e+20,-0,null]})");
    EXPECT_EQ(toCompact(JsonObject::object()), "{}");
    EXPECT_EQ(toCompact(JsonObject::array()), "[]");
}

TEST(CompactForm, Base64TextWithLineBreaks)
{
    JsonObject reply;
    reply["cmd_type"] = "getImageById";
    // The CR and LF inside base64 text come out as \r\n, while '/' and '=' stay plain.
    reply["imageBase64"] = "/9j/4AAQ\r\nSkZJRg==";
    EXPECT_EQ(toCompact(reply), R"({"cmd_type":"getImageById","imageBase64":"/9j/4AAQ\r\nSkZJRg=="})");
}

TEST(CompactForm, LongTextMatchesAPlainEscaperAndReadsBack)
{
    const std::string text = mixedLongText();
    // Every start offset within a 16-byte block, so the tail handling is exercised too.
    for (size_t skip = 0; skip < 16; ++skip) {
        const std::string part = text.substr(skip, text.size() - 3 * skip);
        std::string out;
        writeCompactText(part, out);
        ASSERT_EQ(out, referenceCompactText(part)) << "skip " << skip;
    }
    const JsonObject reply = {{"images", JsonObject::array({text, text})}};
    // The reply holds the long text twice, inside an array; parsing the compact text must give
    // back an equal value.
    EXPECT_EQ(nlohmann::ordered_json::parse(toCompact(reply)), reply);
}

TEST(CompactForm, AppendsAfterWhatTheStringHolds)
{
    std::string out = "prefix:";
    // writeCompact appends to out and leaves the existing "prefix:" in place.
    writeCompact(JsonObject{{"a", 1}}, out);
    EXPECT_EQ(out, R"(prefix:{"a":1})");
}

TEST(IndentedForm, DeviceListWithTwoNames)
{
    JsonObject reply;
    reply["cmd_type"] = "getDevicesList";
    reply["devices"] = JsonObject::array({"Scanner A", "扫描仪 B"});
    reply["currentIndex"] = 0;
    EXPECT_EQ(toIndented(reply), "{\r\n"
                                 " \"cmd_type\": \"getDevicesList\",\r\n"
                                 " \"devices\": [\r\n"
                                 "  \"Scanner A\",\"\\u626b\\u63cf\\u4eea B\"],\r\n"
                                 " \"currentIndex\": 0\r\n"
                                 "}");
}

TEST(IndentedForm, EmptyDeviceList)
{
    JsonObject reply;
    reply["cmd_type"] = "getDevicesList";
    // An empty array stays inline as [] with no line break.
    reply["devices"] = JsonObject::array();
    reply["currentIndex"] = -1;
    EXPECT_EQ(toIndented(reply), "{\r\n \"cmd_type\": \"getDevicesList\",\r\n \"devices\": [],\r\n"
                                 " \"currentIndex\": -1\r\n}");
}

TEST(IndentedForm, NestingAddsOneSpacePerLevel)
{
    JsonObject value;
    value["a"] = {{"b", JsonObject::array({1, {{"c", JsonObject::array()}}})}};
    value["e"] = JsonObject::object();
    EXPECT_EQ(toIndented(value), "{\r\n"
                                 " \"a\": {\r\n"
                                 "  \"b\": [\r\n"
                                 "   1,{\r\n"
                                 "    \"c\": []\r\n"
                                 "   }]\r\n"
                                 " },\r\n"
                                 " \"e\": {}\r\n"
                                 "}");
    // A nested array opens on a new line one space deeper, but the elements after it follow on the
    // same line. Top-level scalars and empty containers are written bare.
    EXPECT_EQ(toIndented(JsonObject::array({JsonObject::array({1, 2}), JsonObject::array(), "x"})),
              "[\r\n [\r\n  1,2],[],\"x\"]");
    EXPECT_EQ(toIndented(JsonObject::object()), "{}");
    EXPECT_EQ(toIndented(JsonObject::array()), "[]");
    EXPECT_EQ(toIndented(JsonObject(true)), "true");
}

TEST(IndentedForm, TextEscapesEverythingOutside32To127)
{
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"a/b", R"("a\/b")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\t\n\f\r\x01\x1f", R"("\b\t\n\f\r\u0001\u001f")"},
        {" ~\x7f", "\" ~\x7f\""},                          // 32 and 127 are written as they are
        {"é中文", R"("\u00e9\u4e2d\u6587")"},
        {"😀", R"("\ud83d\ude00")"},                        // above U+FFFF: a surrogate pair
        {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},          // U+10FFFF, the last code point
        // Bytes that do not start a well-formed sequence stand for themselves.
        {"\xff", R"("\u00ff")"},
        {"\xe4\xb8", R"("\u00e4\u00b8")"},                  // cut short at the end
        {"\xe4\xb8z", R"("\u00e4\u00b8z")"},                // cut short before ASCII
        {"\xc0\xaf", R"("\u00c0\u00af")"},                  // overlong "/"
        {"\xe0\x80\xaf", R"("\u00e0\u0080\u00af")"},       // overlong "/" in three bytes
        {"\xf0\x80\x80\xaf", R"("\u00f0\u0080\u0080\u00af")"}, // and in four
        {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},        // an encoded surrogate
        {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"}, // above U+10FFFF
        {"\x80" "é", R"("\u0080\u00e9")"},                  // stray continuation byte
    };
    for (const Case& c : cases) {
        std::string out;
        writeIndentedText(c.text, out);
        EXPECT_EQ(out, c.written) << c.text;
    }
    EXPECT_EQ(toIndented(JsonObject{{"名", "x"}}), "{\r\n \"\\u540d\": \"x\"\r\n}");
}

TEST(IndentedForm, LongTextIsAsciiAndReadsBack)
{
    const std::string text = mixedLongText();
    const JsonObject value = {{"devices", JsonObject::array({text, "b"})}};
    const std::string written = toIndented(value);
    // The long text's controls, quotes and multibyte characters must all come out as escapes. The
    // only bytes allowed are 32–127, CR and LF.
    for (unsigned char c : written)
        ASSERT_TRUE((c >= 32 && c <= 127) || c == '\r' || c == '\n');
    EXPECT_EQ(nlohmann::ordered_json::parse(written), value);
}
