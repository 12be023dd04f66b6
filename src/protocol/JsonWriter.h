#pragma once
// The two written forms of JSON that go on the wire.
//
// Compact form: no white space; integers in decimal; true, false, null; texts quoted with only
// the escapes \" \\ \b \t \n \f \r and \u00xx (lowercase hex) for the other bytes below 32.
// "/" and every byte from 127 up are copied as they are, so UTF-8 (valid or not) passes through
// untouched.
//
// Indented form: CR LF line breaks and one space per level of nesting. An object puts each
// member on its own line as "key": value and closes on a line of its own; an array opens with a
// line break and the indent of its elements, separates the elements by "," alone and closes with
// "]" right after the last one. Empty containers are "{}" and "[]". Texts use the compact
// escapes plus "\/" for "/", and every character outside 32..127 becomes \u and four lowercase
// hex digits per UTF-16 code unit (a surrogate pair above U+FFFF). A byte that does not start a
// well-formed UTF-8 sequence is written as \u00xx of its own value.
//
// Both forms: members in the iteration order of the value (insertion order for ordered_json);
// reals in the shortest text that reads back to the same double, non-finite reals as null.
//
// The append variants add to `out`; if writing fails (out of memory), `out` is left as it was.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tavimo {

void writeCompact(const nlohmann::ordered_json& value, std::string& out);
void writeCompact(const nlohmann::json& value, std::string& out);
std::string toCompact(const nlohmann::ordered_json& value);
std::string toCompact(const nlohmann::json& value);

void writeIndented(const nlohmann::ordered_json& value, std::string& out);
void writeIndented(const nlohmann::json& value, std::string& out);
std::string toIndented(const nlohmann::ordered_json& value);
std::string toIndented(const nlohmann::json& value);

// One quoted text in either form.
void writeCompactText(std::string_view text, std::string& out);
void writeIndentedText(std::string_view text, std::string& out);

} // namespace tavimo
