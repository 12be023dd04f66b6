#pragma once
// The object type of replies and pushed messages.
//
// Members keep the order in which they were first set, which is the order the compact form
// writes them in. Requests are parsed into plain nlohmann::json and read through ValueReader.h.

#include <nlohmann/json.hpp>

namespace tavimo {

using JsonObject = nlohmann::ordered_json;

} // namespace tavimo
