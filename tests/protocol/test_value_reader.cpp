/*
 * Tests how a request value is pulled from a JSON object under one key and converted to an
 * integer, real, text, truth or object. A conversion that cannot work throws ConversionError,
 * while a missing key gives 0, empty text, false or an empty object. A rule table covers every
 * reader against every kind of JSON value; further tables cover numeric texts with range clamping,
 * the text of numbers, the truth rule, nested objects and case-sensitive keys.
 */
#include "protocol/ValueReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace tavimo;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A request holding `value` under "v"; nullptr leaves the key out.
nlohmann::json request(const char* value)
{
    // No "v" key at all, so the readers see a missing key rather than null.
    if (!value)
        return nlohmann::json::parse(R"({"other":1})");
    // The value is pasted in as raw JSON, so R"("42")" gives a string and "42" a number.
    return nlohmann::json::parse(std::string(R"({"v":)") + value + "}");
}

// One row of the rule table: what each rule gives for one JSON value; nullopt means a
// conversion error.
struct Row {
    const char* value;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
    std::optional<std::string> text;
    std::optional<bool> truth;
    bool object; // readObject succeeds
};

// Lets table cells read "error" where a reader must throw.
const std::nullopt_t error = std::nullopt;

} // namespace

TEST(ValueReader, EveryCellOfTheRuleTable)
{
    // Numbers truncate toward zero (2.9 gives 2, -2.9 gives -2), and the truth of a number is
    // whether it is nonzero. Text is true only as the word true, so "42" is false. Booleans read
    // as 1 and 0. A null or an array fails every reader, and an object only passes readObject.
    const Row rows[] = {
        // value            integer  real   text       truth  object
        {"7",               7,       7.0,   "7",       true,  false},
        {"2.9",             2,       2.9,   "2.9",     true,  false},
        {"-2.9",            -2,      -2.9,  "-2.9",    true,  false},
        {R"("42")",         42,      42.0,  "42",      false, false},
        {R"("-2.5e1")",     -25,     -25.0, "-2.5e1",  false, false},
        {R"("abc")",        error,   error, "abc",     false, false},
        {"true",            1,       1.0,   "true",    true,  false},
        {"false",           0,       0.0,   "false",   false, false},
        {nullptr,           0,       0.0,   "",        false, true},
        {"null",            error,   error, error,     error, false},
        {R"({"a":1})",      error,   error, error,     error, true},
        {"[1]",             error,   error, error,     error, false},
    };
    for (const Row& row : rows) {
        // Labels each failure with the value under test, or "(missing)" for the row without a key.
        SCOPED_TRACE(row.value ? row.value : "(missing)");
        const nlohmann::json r = request(row.value);
        if (row.integer)
            EXPECT_EQ(readInteger(r, "v"), *row.integer);
        else
            EXPECT_THROW(readInteger(r, "v"), ConversionError);
        if (row.real)
            EXPECT_DOUBLE_EQ(readReal(r, "v"), *row.real);
        else
            EXPECT_THROW(readReal(r, "v"), ConversionError);
        if (row.text)
            EXPECT_EQ(readText(r, "v"), *row.text);
        else
            EXPECT_THROW(readText(r, "v"), ConversionError);
        if (row.truth)
            EXPECT_EQ(readTruth(r, "v"), *row.truth);
        else
            EXPECT_THROW(readTruth(r, "v"), ConversionError);
        if (row.object)
            EXPECT_TRUE(readObject(r, "v").is_object());
        else
            EXPECT_THROW(readObject(r, "v"), ConversionError);
    }
}

TEST(ValueReader, IntegerFromTextsAndLargeNumbers)
{
    // Texts accept a sign, leading zeros, a bare point on one side and exponents, then truncate;
    // "25e-1" is 2.5 and gives 2. Out-of-range values clamp to kMin or kMax, both as texts and as
    // numbers. 1e-400 underflows to 0, but 1e400 overflows a double and throws. Spaces, a lone
    // sign or point, hex, commas, inf and nan all throw.
    const struct {
        const char* value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {R"("+5")", 5},
        {R"("-0")", 0},
        {R"("007")", 7},
        {R"("2.9")", 2},
        {R"("-2.9")", -2},
        {R"("5.")", 5},
        {R"(".5")", 0},
        {R"("1e3")", 1000},
        {R"("1E+3")", 1000},
        {R"("25e-1")", 2},
        {R"("-9223372036854775808")", kMin},
        {R"("9223372036854775807")", kMax},
        {R"("9223372036854775808")", kMax},   // past the integer range: read as a decimal text
        {R"("-99999999999999999999")", kMin},
        {R"("1e-400")", 0},                   // too small for a double: zero
        {R"("1e400")", error},                // too large for a double
        {R"(" 5")", error},
        {R"("5 ")", error},
        {R"("")", error},
        {R"("-")", error},
        {R"(".")", error},
        {R"("1e")", error},
        {R"("0x1F")", error},
        {R"("$1F")", error},
        {R"("1,5")", error},
        {R"("inf")", error},
        {R"("nan")", error},
        {"18446744073709551615", kMax},
        {"-9223372036854775808", kMin},
        {"1e300", kMax},
        {"-1e300", kMin},
        {"-0.5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const nlohmann::json r = request(c.value);
        if (c.expected)
            EXPECT_EQ(readInteger(r, "v"), *c.expected);
        else
            EXPECT_THROW(readInteger(r, "v"), ConversionError);
    }
}

TEST(ValueReader, RealFromTexts)
{
    // "-.25" needs no digit before the point. The largest uint64 number reads as the nearest
    // double, 18446744073709551615.0.
    EXPECT_DOUBLE_EQ(readReal(request(R"("+1.5E2")"), "v"), 150.0);
    EXPECT_DOUBLE_EQ(readReal(request(R"("-.25")"), "v"), -0.25);
    EXPECT_EQ(readReal(request(R"("1e-400")"), "v"), 0.0);
    EXPECT_EQ(readReal(request("18446744073709551615"), "v"), 18446744073709551615.0);
    // Trailing junk such as "1.5x" throws rather than reading the leading number.
    for (const char* bad : {R"("1e400")", R"("1,5")", R"(" 1")", R"("inf")", R"("0x10")", R"("1.5x")"})
        EXPECT_THROW(readReal(request(bad), "v"), ConversionError) << bad;
}

TEST(ValueReader, TextOfNumbers)
{
    // Reals come out as printf's %.15g would give them. 1e20 becomes 1e+20, 1e14 stays in plain
    // digits, 1.5e-7 becomes 1.5e-07 and 1.0 becomes "1". Integers, up to the largest uint64, are
    // written in full.
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"1.0", "1"},
        {"0.1", "0.1"},
        {"2.5", "2.5"},
        {"1e20", "1e+20"},
        {"1e14", "100000000000000"},
        {"0.0001", "0.0001"},
        {"1.5e-7", "1.5e-07"},
        {"0.3333333333333333", "0.333333333333333"}, // 15 significant digits
        {"123456789.123456789", "123456789.123457"},
        {"-0.0", "-0"},
        {"-5", "-5"},
        {"123456789012345678", "123456789012345678"},
        {"18446744073709551615", "18446744073709551615"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readText(request(c.value), "v"), c.text) << c.value;
}

TEST(ValueReader, TruthIsExactlyTheWordTrue)
{
    // Only the exact word "true" counts for text, so "1" is false. For numbers, 0.5 and -1 are
    // true, while 0, 0.0 and -0.0 are false.
    const struct {
        const char* value;
        bool truth;
    } cases[] = {
        {R"("true")", true}, {R"("True")", false}, {R"("TRUE")", false}, {R"(" true")", false},
        {R"("1")", false},   {"0.0", false},       {"-0.0", false},       {"0.5", true},
        {"-1", true},        {"0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readTruth(request(c.value), "v"), c.truth) << c.value;
}

TEST(ValueReader, ObjectsNestAndMissingOnesAreEmpty)
{
    // Nested values use the same rules: the text "300" reads as the integer 300.
    const nlohmann::json r = nlohmann::json::parse(R"({"config":{"dpi_x":"300","colorMode":"GRAY","inner":{}}})");
    const nlohmann::json& config = readObject(r, "config");
    EXPECT_EQ(readInteger(config, "dpi_x"), 300);
    EXPECT_EQ(readText(config, "colorMode"), "GRAY");
    EXPECT_EQ(readInteger(config, "dpi_y"), 0);
    EXPECT_TRUE(readObject(config, "inner").empty());

    // A missing object reads as an empty object, and any value read from it falls back to its
    // default.
    const nlohmann::json& missing = readObject(r, "nothing");
    EXPECT_TRUE(missing.is_object());
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(readInteger(missing, "dpi_x"), 0);
    EXPECT_FALSE(readTruth(missing, "showUI"));
}

TEST(ValueReader, KeysAreCaseSensitiveAndArgumentsMustBeAnObject)
{
    // "index" does not match "Index", so it reads as missing and gives 0. Reading from an array or
    // a null throws instead of defaulting.
    const nlohmann::json r = nlohmann::json::parse(R"({"Index":5})");
    EXPECT_EQ(readInteger(r, "index"), 0);
    EXPECT_EQ(readInteger(r, "Index"), 5);
    EXPECT_THROW(readInteger(nlohmann::json::parse("[1]"), "index"), ConversionError);
    EXPECT_THROW(readText(nlohmann::json(), "cmd_type"), ConversionError);
}
