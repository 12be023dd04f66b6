#pragma once
// Base64 text of the pages sent to the web page: standard alphabet, "=" padding, and a CR LF
// after every 76 characters. A text whose length is a multiple of 76 ends with CR LF; any other
// text ends without one; no input gives no text.

#include <string>
#include <string_view>

namespace tavimo {

std::string base64Lines(std::string_view bytes);

} // namespace tavimo
