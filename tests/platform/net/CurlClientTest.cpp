// The HTTP client against a real HTTP(S) server (tests/peers/http_peer.py).

#include "platform/net/CurlClient.h"

#include "../../peers/PeerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tavimo::net;
using tavimo::test::PeerProcess;
using tavimo::test::TempDir;
using tavimo::test::base64Decoded;
using tavimo::test::headerOf;
using tavimo::test::readLogLines;

namespace {

// Members are built in declaration order: dir exists before log names a file in it, and log is set
// before the peer starts writing there. They are destroyed in reverse, so the peer is ended before
// its folder is removed. Each test gets a fresh peer and therefore an empty log.
class CurlClientTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string log = (dir.path / "http.log").string();
    PeerProcess server{"http_peer.py", {"--log", log}};
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
};

TEST_F(CurlClientTest, SendsTheRequestAsGivenAndReadsTheReply)
{
    const fs::path file = dir.path / "part.bin";
    // The length argument keeps the zero byte. The ten bytes are 0x00, 0x01, 0xff and " middle".
    std::ofstream(file, std::ios::binary) << std::string("\x00\x01\xff middle", 10);
    CurlClient client;
    CurlRequest request;
    request.method = "POST";
    request.url = url("/upload");
    // The log check below shows that a header given an empty value is not sent at all.
    request.headers = {{"User-Agent", "agent/1"}, {"Content-Type", "application/x-test"}, {"Accept", ""}};
    // The pieces go out in order. That is 5 bytes from "head|", 10 from the file and 5 from
    // "|tail", which makes the Content-Length of 20 checked below.
    request.body = {BodyPiece::data("head|"), BodyPiece::file(file.string()), BodyPiece::data("|tail")};
    const CurlResponse response = client.perform(request);

    ASSERT_TRUE(response.ok()) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(response.header("content-type"), "text/plain");

    const auto entries = readLogLines(log);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["method"], "POST");
    // The peer logs bodies in base64, so the body is decoded before it is compared with the bytes
    // sent.
    EXPECT_EQ(base64Decoded(entries[0]["body"]), "head|" + std::string("\x00\x01\xff middle", 10) + "|tail");
    EXPECT_EQ(headerOf(entries[0], "User-Agent"), "agent/1");
    EXPECT_EQ(headerOf(entries[0], "Content-Type"), "application/x-test");
    EXPECT_EQ(headerOf(entries[0], "Content-Length"), "20");
    EXPECT_EQ(headerOf(entries[0], "Accept"), "<none>");
    EXPECT_EQ(headerOf(entries[0], "Expect"), "<none>");
}

// ok() stays true for a 404; the error status shows up only in status, statusLine and body.
TEST_F(CurlClientTest, ErrorStatusesAreRepliesWithTheirStatusLine)
{
    CurlClient client;
    const CurlResponse response = client.perform({"GET", url("/status/404"), {}, {}, {}});
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(response.body, "status 404");
}

TEST_F(CurlClientTest, RedirectsFollowedUpToTheLimit)
{
    CurlOptions options;
    options.maxRedirects = 15;
    CurlClient client(options);

    // A 302 chain turns the POST into a GET without body.
    CurlRequest post{"POST", url("/redirect/3/json"), {}, {BodyPiece::data("payload")}, {}};
    // The chain needs three hops. So the log holds four requests, and the last one is the GET that
    // reached /json.
    CurlResponse response = client.perform(post);
    ASSERT_TRUE(response.ok()) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.redirects, 3);
    EXPECT_EQ(response.effectiveUrl, url("/json"));
    auto entries = readLogLines(log);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3]["method"], "GET");
    EXPECT_EQ(entries[3]["body"], "");

    // A 307 sends the same request again, body included.
    response = client.perform({"POST", url("/redirect307/target"), {}, {BodyPiece::data("again")}, {}});
    ASSERT_TRUE(response.ok()) << response.error;
    entries = readLogLines(log);
    EXPECT_EQ(entries.back()["path"], "/target");
    EXPECT_EQ(entries.back()["method"], "POST");
    EXPECT_EQ(base64Decoded(entries.back()["body"]), "again");

    // One hop too many fails; 0 hands back the 3xx itself.
    response = client.perform({"GET", url("/redirect/16/json"), {}, {}, {}});
    EXPECT_FALSE(response.ok());
    EXPECT_NE(response.error.find("redirects"), std::string::npos) << response.error;
    // options() is changed after construction and takes effect on the next perform. With 0 hops
    // the 302 comes back with its Location header.
    client.options().maxRedirects = 0;
    response = client.perform({"GET", url("/redirect/1/json"), {}, {}, {}});
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("Location"), "/json");
}

TEST_F(CurlClientTest, CookiesKeptOnlyWhenAsked)
{
    // /cookie/set has the peer set a cookie. The last logged request, to /next, shows whether the
    // client sent it back.
    for (const bool keep : {true, false}) {
        CurlOptions options;
        options.keepCookies = keep;
        CurlClient client(options);
        ASSERT_TRUE(client.perform({"GET", url("/cookie/set"), {}, {}, {}}).ok());
        ASSERT_TRUE(client.perform({"GET", url("/next"), {}, {}, {}}).ok());
        EXPECT_EQ(headerOf(readLogLines(log).back(), "Cookie"), keep ? "sid=s3cr3t" : "<none>");
    }
    // A jar shared by two clients.
    auto jar = std::make_shared<CurlCookieJar>();
    CurlOptions options;
    options.keepCookies = true;
    options.cookieJar = jar;
    CurlClient first(options), second(options);
    ASSERT_TRUE(first.perform({"GET", url("/cookie/set"), {}, {}, {}}).ok());
    ASSERT_TRUE(second.perform({"GET", url("/next"), {}, {}, {}}).ok());
    EXPECT_EQ(headerOf(readLogLines(log).back(), "Cookie"), "sid=s3cr3t");
}

TEST_F(CurlClientTest, DownloadCapFileAndCancel)
{
    CurlOptions options;
    options.maxDownloadBytes = 1000;
    CurlClient client(options);
    // The cap is inclusive: a reply of exactly 1000 bytes passes, 1001 fails, and the error names
    // the limit.
    EXPECT_TRUE(client.perform({"GET", url("/bytes/1000"), {}, {}, {}}).ok());
    const CurlResponse over = client.perform({"GET", url("/bytes/1001"), {}, {}, {}});
    EXPECT_FALSE(over.ok());
    EXPECT_NE(over.error.find("1000"), std::string::npos) << over.error;

    const fs::path target = dir.path / "reply.bin";
    // The last request field names a file. The reply body is written there and response.body stays
    // empty.
    const CurlResponse toFile = client.perform({"GET", url("/bytes/700"), {}, {}, target.string()});
    ASSERT_TRUE(toFile.ok());
    EXPECT_TRUE(toFile.body.empty());
    EXPECT_EQ(fs::file_size(target), 700u);

    // A progress callback that returns false aborts the transfer with the error "cancelled".
    client.options().progress = [](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return false; };
    const CurlResponse cancelled = client.perform({"GET", url("/bytes/10"), {}, {}, {}});
    EXPECT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error, "cancelled");
}

TEST(CurlClientErrors, ConnectionFailuresAndRefusedSchemes)
{
    CurlClient client;
    // A port nobody listens on.
    int closedPort = 0;
    {
        TempDir dir;
        PeerProcess peer("http_peer.py", {"--log", (dir.path / "l").string()});
        closedPort = peer.port();
    }
    const CurlResponse refused = client.perform({"GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/", {}, {}, {}});
    EXPECT_FALSE(refused.ok());
    // Searching for "onnect" lets either "connect" or "Connect" in the message match.
    EXPECT_NE(refused.error.find("onnect"), std::string::npos) << refused.error;

    // Schemes other than http and https are refused even with a body, including a file URL to a
    // readable path.
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        const CurlResponse r = client.perform({"POST", url, {}, {BodyPiece::data("x")}, {}});
        EXPECT_FALSE(r.ok()) << url;
        EXPECT_FALSE(r.error.empty()) << url;
    }
    // hostAndPort lowercases the host, fills in 443 for https, and returns an empty string for
    // text it cannot parse.
    EXPECT_EQ(CurlClient::hostAndPort("https://Example.COM/x"), "example.com:443");
    EXPECT_EQ(CurlClient::hostAndPort("http://10.0.0.1:8080/"), "10.0.0.1:8080");
    EXPECT_EQ(CurlClient::hostAndPort("not a url"), "");
}

// Certificates made by openssl: a test CA with a server certificate for 127.0.0.1, and a
// self-signed one.
class CurlTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        const std::string d = dir->path.string();
        const std::string script =
            "cd " + d + " && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext >/dev/null 2>&1 && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
        // The commands are joined by &&, so the shell returns 0 only if every openssl step
        // succeeded.
        ASSERT_EQ(std::system(script.c_str()), 0);
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
};
TempDir* CurlTlsTest::dir = nullptr;

TEST_F(CurlTlsTest, CertificatesVerifiedUnlessTheHostIsListed)
{
    const std::string d = dir->path.string();
    ::setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
    PeerProcess signedByCa("http_peer.py", {"--log", d + "/a.log", "--cert", d + "/server.pem", "--key", d + "/server.key"});
    PeerProcess selfSigned("http_peer.py", {"--log", d + "/b.log", "--cert", d + "/self.pem", "--key", d + "/self.key"});
    const std::string good = "https://127.0.0.1:" + std::to_string(signedByCa.port()) + "/json";
    const std::string self = "https://127.0.0.1:" + std::to_string(selfSigned.port()) + "/json";

    CurlClient client;
    const CurlResponse trusted = client.perform({"GET", good, {}, {}, {}});
    EXPECT_TRUE(trusted.ok()) << trusted.error;
    // Without the test CA in the chain, the self-signed server fails verification and the error
    // says "certificate".
    const CurlResponse refused = client.perform({"GET", self, {}, {}, {}});
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;

    // The exception names host and port: another port of the same host stays verified.
    client.options().unverifiedHosts = {"127.0.0.1:" + std::to_string(selfSigned.port())};
    const CurlResponse excepted = client.perform({"GET", self, {}, {}, {}});
    EXPECT_TRUE(excepted.ok()) << excepted.error;
    ::unsetenv("SSL_CERT_FILE");
    // Once the variable is gone, the CA-signed server fails. Its port is not in unverifiedHosts,
    // so it is still verified, and the test CA is no longer trusted.
    EXPECT_FALSE(client.perform({"GET", good, {}, {}, {}}).ok());
}

} // namespace
