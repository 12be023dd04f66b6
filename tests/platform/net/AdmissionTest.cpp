// The Host rule against DNS rebinding (only the loopback, with the port that was connected) and
// the forms of Origin a browser sends.
#include "platform/net/Admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // The host is streamed into the failure message so that a failing case names itself.
    for (const auto& [host, allowed] : cases)
        EXPECT_EQ(isLoopbackHost(host, 1001), allowed) << host;
}

// Accepted origins are the exact word "null" or a scheme, "://" and a host with an optional port,
// in any letter case. The host may be a bracketed IPv6 address, and the scheme need not be http. A
// path or trailing slash, user info, a query, a fragment, an empty or out-of-range port,
// whitespace, control or non-ASCII bytes, empty labels and a list of origins are all refused.
TEST(Admission, OnlyTheOriginFormsBrowsersSendAreWellFormed)
{
    const std::pair<const char*, bool> cases[] = {
        {"null", true}, {"https://app.example.com", true}, {"HTTPS://App.Example.COM", true},
        {"http://127.0.0.1:8765", true}, {"http://[::1]:8000", true}, {"http://[::1]", true},
        {"chrome-extension://abcdefghijklmnop", true}, {"http://a_b.example:443", true},
        {"http://127.0.0.1:8765:80", false}, {"http://127.0.0.1:8765/", false}, {"https://app.example.com/", false},
        {"https://app.example.com/path", false}, {"https://user@app.example.com", false},
        {"https://user:pw@app.example.com", false}, {"https://app.example.com?q", false},
        {"https://app.example.com#f", false}, {"http://host:", false}, {"http://host:123456", false},
        {"http://host:-1", false}, {"http://", false}, {"://host", false}, {"1http://host", false},
        {"http//host", false}, {"", false}, {"Null", false}, {"http://ho st", false}, {"http://host\r", false},
        {"http://h\xc3\xa9.example", false}, {"http://.example", false}, {"http://a..example", false},
        {"http://[::1", false}, {"http://[::1]x", false}, {"http://[::1]:", false}, {"http://[zz]", false},
        {"http://app.example.com, http://evil.example", false},
    };
    for (const auto& [origin, wellFormed] : cases)
        EXPECT_EQ(wellFormedOrigin(origin), wellFormed) << origin;
    // These two checks bound the host length: 253 letters pass and 256 do not; 254 and 255 are
    // left unchecked.
    EXPECT_FALSE(wellFormedOrigin("http://" + std::string(256, 'a')));
    EXPECT_TRUE(wellFormedOrigin("http://" + std::string(253, 'a')));
}

// The policy wants a loopback Host, and its decision approves every origin. Any refusal below
// therefore comes from the header checks themselves, before the decision is asked.
TEST(Admission, ARepeatedOrMalformedOriginIsRefusedBeforeAnyDecision)
{
    AdmissionPolicy policy;
    policy.loopbackHostOnly = true;
    policy.admitOrigin = [](std::string, std::function<void(bool)> done) { done(true); };
    // insert, unlike set, keeps a field that is already there, so a request can carry two Origin
    // fields. The Host port matches the 1001 passed to headersAllowed, so Host never causes a
    // refusal here.
    const auto request = [](std::vector<std::pair<const char*, const char*>> fields) {
        boost::beast::http::request<boost::beast::http::string_body> r;
        r.set(boost::beast::http::field::host, "127.0.0.1:1001");
        for (const auto& [name, value] : fields)
            r.insert(name, value);
        return r;
    };
    EXPECT_TRUE(headersAllowed(policy, request({}), 1001));
    EXPECT_TRUE(headersAllowed(policy, request({{"Origin", "https://app.example.com"}}), 1001));
    // Sec-WebSocket-Origin alone is checked like Origin.
    EXPECT_TRUE(headersAllowed(policy, request({{"Sec-WebSocket-Origin", "https://app.example.com"}}), 1001));
    EXPECT_FALSE(headersAllowed(policy, request({{"Origin", "http://127.0.0.1:8765:80"}}), 1001));
    // Two Origin fields are refused even when they are identical. Two different ones are refused
    // too, and so are an Origin and a Sec-WebSocket-Origin that disagree.
    EXPECT_FALSE(headersAllowed(policy, request({{"Origin", "https://app.example.com"}, {"Origin", "https://app.example.com"}}), 1001));
    EXPECT_FALSE(headersAllowed(policy, request({{"Origin", "https://app.example.com"}, {"Origin", "http://evil.example"}}), 1001));
    EXPECT_FALSE(headersAllowed(policy, request({{"Origin", "https://app.example.com"}, {"Sec-WebSocket-Origin", "http://evil.example"}}), 1001));
    // Without a decision on origins the listener takes every request as it comes.
    policy.admitOrigin = nullptr;
    // The same malformed origin that was refused above now passes, so its form is only checked
    // while a decision function is set.
    EXPECT_TRUE(headersAllowed(policy, request({{"Origin", "http://127.0.0.1:8765:80"}}), 1001));
}

} // namespace
} // namespace tavimo::net
