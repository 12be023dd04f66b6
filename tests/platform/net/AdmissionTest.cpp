// The Host rule against DNS rebinding: only the loopback, with the port that was connected.
#include "platform/net/Admission.h"

#include <gtest/gtest.h>

namespace tavimo::net {
namespace {

TEST(Admission, HostMustNameTheLoopbackWithTheConnectedPort)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:1001", true}, {"localhost:1001", true}, {"LOCALHOST:1001", true}, {"[::1]:1001", true},
        {"127.0.0.1:2001", false}, {"127.0.0.1", false}, {"127.0.0.1:", false}, {"127.0.0.1:01001", false},
        {"127.0.0.1:1001 ", false}, {"localhost.:1001", false}, {"127.0.0.2:1001", false},
        {"[::1]", false}, {"::1:1001", false}, {"evil.example:1001", false}, {"localhost.evil.example:1001", false},
        {"", false}, {":1001", false}, {"127.0.0.1:1001:1001", false},
    };
    for (const auto& [host, allowed] : cases)
        EXPECT_EQ(isLoopbackHost(host, 1001), allowed) << host;
}

} // namespace
} // namespace tavimo::net
