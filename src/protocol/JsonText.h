#pragma once
// Quoted texts in the two written forms (internal to the protocol folder; JsonWriter.h has the
// public entry points).

#include "protocol/JsonSink.h"

#include <string_view>

namespace tavimo {

// Compact form: \" \\ \b \t \n \f \r, \u00xx for the other bytes below 32, all else as is.
void appendCompactText(JsonSink& sink, std::string_view text);
// Indented form: the compact escapes, \/ for "/", and \u per UTF-16 code unit outside 32..127;
// a byte that does not start a well-formed UTF-8 sequence as \u00xx of its value.
void appendIndentedText(JsonSink& sink, std::string_view text);

} // namespace tavimo
