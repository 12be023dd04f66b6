#pragma once

#include <cstdint>

namespace tavimo::net {

// Identifies one WebSocket connection for the life of the process; ids grow in accept order
// and are never reused.
using ConnectionId = std::uint64_t;

} // namespace tavimo::net
