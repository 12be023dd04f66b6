#pragma once
// The five reading rules for the arguments of a request object.
//
// Each rule takes the request (or a nested object such as "config") and a key. A missing key
// gives the rule's default; null, or an object or array where a number, text or truth value is
// wanted, throws ConversionError, and so does a text that the integer or real rule cannot read.
//
//   rule     number                     text                              true/false  missing
//   integer  truncated toward zero      integer text, else decimal text   1 / 0       0
//                                        truncated toward zero, else error
//   real     as is                      decimal text, else error          1 / 0       0
//   text     integer in decimal, real   as is                             "true"/...  ""
//            as %.15g with a point
//   truth    not zero                   exactly "true"                    as is       false
//   object   error                      error                             error       {}
//
// Integer text: an optional "+" or "-" followed by one or more digits 0-9, nothing else (no
// blanks). Decimal text: an optional sign, digits with an optional point (at least one digit on
// either side of it), then an optional exponent "e"/"E", optional sign, digits. No blanks, no
// "inf"/"nan", no hexadecimal; parsing never depends on the locale.
//
// Integers that do not fit in 64 bits saturate at INT64_MIN/INT64_MAX. A decimal text too large
// for a double is a conversion error; one too small becomes 0.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavimo {

class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `object` must be a JSON object; anything else throws ConversionError.
std::int64_t readInteger(const nlohmann::json& object, std::string_view key);
double readReal(const nlohmann::json& object, std::string_view key);
std::string readText(const nlohmann::json& object, std::string_view key);
bool readTruth(const nlohmann::json& object, std::string_view key);
// The returned reference points into `object` (or to a shared empty object when the key is
// missing); it lives as long as `object` does.
const nlohmann::json& readObject(const nlohmann::json& object, std::string_view key);

// The text rules on their own, for callers and tests. nullopt: the text is not of that form.
std::optional<std::int64_t> parseIntegerText(std::string_view text);
std::optional<double> parseDecimalText(std::string_view text); // nullopt also on overflow
// A real as the text rule writes it: general notation, up to 15 significant digits, a point.
std::string realToText(double value);

} // namespace tavimo
