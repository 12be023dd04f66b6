#pragma once

#include <string>
#include <string_view>

namespace tavimo::net {

// MD5 digest (RFC 1321) of data as 16 raw bytes. Only the Hixie-76 handshake needs it; our own
// so the byte order does not depend on the Boost version (1.74's detail::md5 hands the digest
// out as byte-swapped words).
std::string md5Digest(std::string_view data);

} // namespace tavimo::net
