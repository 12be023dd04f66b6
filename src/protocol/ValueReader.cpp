/*
 * Reads request arguments out of a JSON object under the integer, real, text, truth and object
 * rules, converting across JSON types. Each read function finds the key with findMember, which
 * rejects a container that is not an object, then switches on the member's JSON type; a missing
 * key returns the rule's default. Text numbers go through parseIntegerText and parseDecimalText,
 * which check the exact grammar by hand before from_chars converts, so no locale or leading blank
 * can change a result. Every rejection goes through fail, which throws ConversionError naming the
 * key.
 */
#include "protocol/ValueReader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tavimo {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns a pointer into object, or nullptr when the key is absent. Callers treat nullptr as "use
// the default", so a non-object container has to throw here rather than look like an empty object.
const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        throw ConversionError("arguments are not held in an object");
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Builds the message from the quoted key, a colon and the reason, then throws it as
// ConversionError; key "dpi" gives "\"dpi\": text is not a number".
[[noreturn]] void fail(std::string_view key, const char* what)
{
    std::string message = "\"";
    message.append(key);
    message += "\": ";
    message += what;
    throw ConversionError(message);
}

// Serves floats and decimal text under the integer rule: 3.9 gives 3, -3.9 gives -3, 1e300 gives
// INT64_MAX, and NaN throws.
std::int64_t truncateToInteger(double value, std::string_view key)
{
    if (std::isnan(value))
        fail(key, "not a number");
    // 2^63 is exact in a double; everything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself is not below the limit, so it reaches the cast and converts exactly to
    // INT64_MIN.
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value); // truncates toward zero
}

// Unsigned JSON numbers can exceed INT64_MAX; 18446744073709551615 becomes 9223372036854775807.
std::int64_t saturate(std::uint64_t value)
{
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
}

} // namespace

// Returns nullopt for an empty text, a lone sign, any non-digit, or a value outside int64.
// "-9223372036854775808" is accepted; "+9223372036854775808" is not.
std::optional<std::int64_t> parseIntegerText(std::string_view text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN fits.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        const int digit = text[i] - '0';
        // Stops before value*10 - digit would pass INT64_MIN. Division truncates toward zero,
        // which rounds this negative bound up, so the test is exact; for digit 8 the bound is
        // -922337203685477580.
        if (value < (min + digit) / 10)
            return std::nullopt; // out of range: the caller falls back to the decimal rule
        value = value * 10 - digit;
    }
    if (!negative) {
        // The magnitude 2^63 has no positive int64, so it is sent back as unreadable.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

// Checks the grammar by hand first, so that forms from_chars would also take, such as "inf" or
// "nan", are refused. The sign is handled here because from_chars does not read a "+".
std::optional<double> parseDecimalText(std::string_view text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t numberStart = i;

    // Mantissa: digits with an optional point; at least one digit in all.
    size_t intDigits = 0, fracDigits = 0;
    // Position of the first non-zero digit, counting integer and fraction digits together; it is 3
    // for "0.001" and stays -1 when every digit is zero.
    long long firstNonZero = -1; // index among all mantissa digits
    for (; i < text.size() && isDigit(text[i]); ++i, ++intDigits)
        if (firstNonZero < 0 && text[i] != '0')
            firstNonZero = static_cast<long long>(intDigits);
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && isDigit(text[i]); ++i, ++fracDigits)
            if (firstNonZero < 0 && text[i] != '0')
                firstNonZero = static_cast<long long>(intDigits + fracDigits);
    }
    if (intDigits + fracDigits == 0)
        return std::nullopt;

    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        if (i == text.size() || !isDigit(text[i]))
            return std::nullopt;
        // Digits past 1e9 are still consumed but no longer added, so a huge exponent cannot
        // overflow long long and still reads as out of range.
        for (; i < text.size() && isDigit(text[i]); ++i)
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (text[i] - '0');
        if (negativeExponent)
            exponent = -exponent;
    }
    // Anything left over, such as a blank or a second point, makes the whole text unreadable.
    if (i != text.size())
        return std::nullopt;

    double value = 0;
    const char* begin = text.data() + numberStart;
    const char* end = text.data() + text.size();
    // Parses from just after the sign to the end; the hand scan above only validated the text and
    // located the leading digit.
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the place of the leading digit.
        const long long leadingExponent = static_cast<long long>(intDigits) - 1 - firstNonZero + exponent;
        if (leadingExponent >= 0)
            return std::nullopt;
        value = 0;
    } else if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Writes 15 significant digits in general notation, independent of the locale; 0.1 becomes "0.1"
// and 1e20 becomes "1e+20". The 64-character buffer holds any such form.
std::string realToText(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

// A missing key gives 0. Integer text is tried first so that large integers keep full precision.
// Only when it fails, including on int64 overflow, is the decimal rule tried and the result
// truncated, so "9223372036854775808" becomes INT64_MAX and "12.7" becomes 12.
std::int64_t readInteger(const nlohmann::json& object, std::string_view key)
{
    const nlohmann::json* value = findMember(object, key);
    if (!value)
        return 0;
    switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
        return value->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
        return saturate(value->get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
        return truncateToInteger(value->get<double>(), key);
    case nlohmann::json::value_t::boolean:
        return value->get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::string: {
        const std::string& text = value->get_ref<const std::string&>();
        if (const auto integer = parseIntegerText(text))
            return *integer;
        if (const auto real = parseDecimalText(text))
            return truncateToInteger(*real, key);
        fail(key, "text is not a number");
    }
    default:
        fail(key, "not an integer value");
    }
}

// Integers beyond 2^53 may lose precision in the cast to double. Text must follow the decimal
// grammar, so "12abc" throws.
double readReal(const nlohmann::json& object, std::string_view key)
{
    const nlohmann::json* value = findMember(object, key);
    if (!value)
        return 0;
    switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
        return static_cast<double>(value->get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return static_cast<double>(value->get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
        return value->get<double>();
    case nlohmann::json::value_t::boolean:
        return value->get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::string:
        if (const auto real = parseDecimalText(value->get_ref<const std::string&>()))
            return *real;
        fail(key, "text is not a number");
    default:
        fail(key, "not a real value");
    }
}

// Integers print in plain decimal, floats through realToText and booleans as "true"/"false"; a
// string is returned as stored.
std::string readText(const nlohmann::json& object, std::string_view key)
{
    const nlohmann::json* value = findMember(object, key);
    if (!value)
        return {};
    switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
        return std::to_string(value->get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return std::to_string(value->get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
        return realToText(value->get<double>());
    case nlohmann::json::value_t::boolean:
        return value->get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::string:
        return value->get<std::string>();
    default:
        fail(key, "not a text value");
    }
}

// Only the exact lower-case string "true" counts as true; "True", "1" and "yes" are all false.
bool readTruth(const nlohmann::json& object, std::string_view key)
{
    const nlohmann::json* value = findMember(object, key);
    if (!value)
        return false;
    switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
        return value->get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
        return value->get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
        return value->get<double>() != 0;
    case nlohmann::json::value_t::boolean:
        return value->get<bool>();
    case nlohmann::json::value_t::string:
        return value->get_ref<const std::string&>() == "true";
    default:
        fail(key, "not a truth value");
    }
}

// For a missing key, the static empty object gives callers a valid reference. Nested reads from it
// then return each rule's default.
const nlohmann::json& readObject(const nlohmann::json& object, std::string_view key)
{
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json* value = findMember(object, key);
    if (!value)
        return empty;
    if (!value->is_object())
        fail(key, "not an object");
    return *value;
}

} // namespace tavimo
