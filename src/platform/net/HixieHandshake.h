#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavimo::net {

// The challenge of the Hixie-76 opening handshake: each Sec-WebSocket-Key is reduced to its
// digits divided by its number of spaces, both taken as 32-bit big-endian numbers, followed by
// the 8 bytes sent after the request header; the answer is the MD5 digest of those 16 bytes.
// Returns nothing for a malformed key (no space, a remainder, more than 32 bits, fewer than 8
// bytes of key3).
std::optional<std::string> hixieChallengeResponse(std::string_view key1, std::string_view key2,
                                                  std::string_view key3);

} // namespace tavimo::net
