// The FTP store against a real FTP server (pyftpdlib, tests/peers/ftp_peer.py).

#include "platform/net/FtpUploader.h"

#include "../../peers/PeerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace tavimo::net;
using tavimo::test::PeerProcess;
using tavimo::test::readTextLines;

namespace {

// This cancel flag is already set when the test starts. The "cancelled" case points a request at
// it and expects a failure with no file stored.
const std::atomic<bool> kCancelled{true};

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class FtpStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal. Each test then gets its own directory, with root/in as the
        // server's tree.
        char pattern[] = "/tmp/tavimo-ftp-XXXXXX";
        dir = ::mkdtemp(pattern);
        fs::create_directories(dir / "root" / "in");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs ftp_peer.py serving dir/root and logging the commands it receives to ftp.log. Any extra
    // arguments are appended to switch the server's behaviour, as the failing-step cases do with
    // --strict-cwd and --passive-only.
    std::unique_ptr<PeerProcess> start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--root", (dir / "root").string(), "--log", (dir / "ftp.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<PeerProcess>("ftp_peer.py", args);
    }
    FtpStoreRequest request(int port, std::string folder, std::string name, std::string bytes) const
    {
        FtpStoreRequest r;
        r.host = "127.0.0.1";
        r.port = port;
        r.user = "scan";
        r.password = "pw";
        r.folder = std::move(folder);
        r.fileName = std::move(name);
        r.body = {BodyPiece::data(std::move(bytes))};
        return r;
    }
    // One entry per command line the server logged, read after the upload has finished.
    std::vector<std::string> commands() const { return readTextLines((dir / "ftp.log").string()); }

    fs::path dir;
};

TEST_F(FtpStoreTest, StoresBinaryOverAnActiveConnectionWithTheNamesAsGiven)
{
    auto server = start();
    // The explicit length 11 keeps the embedded zero byte. The CR LF, lone LF and high bytes would
    // be altered by an ASCII transfer, so the byte-for-byte comparison below depends on TYPE I.
    const std::string bytes("%PDF\r\n\x00\x01\xff\n", 11);
    const FtpStoreResult result = ftpStore(request(server->port(), "in", "scan 1;type=a", bytes));
    ASSERT_TRUE(result.stored) << result.error;
    EXPECT_EQ(contents(dir / "root" / "in" / "scan 1;type=a"), bytes);

    const auto lines = commands();
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("USER scan"));
    // The server log masks the password, so only the command name is checked.
    EXPECT_TRUE(has("PASS ***"));
    EXPECT_TRUE(has("CWD in"));
    EXPECT_TRUE(has("TYPE I"));
    EXPECT_TRUE(has("STOR scan 1;type=a"));
    // Data goes over an active connection: a PORT command is sent, and neither PASV nor EPSV ever
    // is.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("PORT ", 0) == 0; }));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("PASV", 0) == 0 || l.rfind("EPSV", 0) == 0;
    }));
    EXPECT_EQ(lines.back(), "QUIT");
}

TEST_F(FtpStoreTest, EmptyFolderAndEmptyBody)
{
    auto server = start();
    // "CWD " with nothing after it: this server stays where it is; a zero-byte file is stored.
    const FtpStoreResult result = ftpStore(request(server->port(), "", "empty.pdf", ""));
    ASSERT_TRUE(result.stored) << result.error;
    EXPECT_TRUE(fs::exists(dir / "root" / "empty.pdf"));
    EXPECT_EQ(fs::file_size(dir / "root" / "empty.pdf"), 0u);
    // Exactly one bare "CWD " with nothing after it appears in the log.
    EXPECT_TRUE(std::ranges::count(commands(), std::string("CWD ")) == 1);
}

TEST_F(FtpStoreTest, EveryFailingStepGivesFalseAndStoresNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> serverArgs;
        std::function<void(FtpStoreRequest&)> change;
    };
    const std::vector<Case> cases = {
        {"bad login", {}, [](FtpStoreRequest& r) { r.password = "wrong"; }},
        {"folder refused", {}, [](FtpStoreRequest& r) { r.folder = "missing"; }},
        {"empty folder refused", {"--strict-cwd"}, [](FtpStoreRequest& r) { r.folder = ""; }},
        {"passive only", {"--passive-only"}, [](FtpStoreRequest&) {}},
        {"line break in the folder", {}, [](FtpStoreRequest& r) { r.folder = "in\r\nDELE x"; }},
        {"line break in the password", {}, [](FtpStoreRequest& r) { r.password = "pw\r\nSTOR y"; }},
        {"port 0", {}, [](FtpStoreRequest& r) { r.port = 0; }},
        {"unresolvable host", {}, [](FtpStoreRequest& r) { r.host = "no-such-host.invalid"; }},
        {"cancelled", {}, [](FtpStoreRequest& r) { r.cancelled = &kCancelled; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a tree holding only root/in, so a file stored by an earlier case
        // cannot hide a failure.
        fs::remove_all(dir / "root");
        fs::create_directories(dir / "root" / "in");
        auto server = start(c.serverArgs);
        FtpStoreRequest r = request(server->port(), "in", "doc.pdf", "data");
        c.change(r);
        const FtpStoreResult result = ftpStore(r);
        EXPECT_FALSE(result.stored);
        EXPECT_FALSE(result.error.empty());
        // "wrong" is the bad password from the first case, so the error text must never echo a
        // password.
        EXPECT_EQ(result.error.find("wrong"), std::string::npos);
        // The recursive count must be exactly 1, meaning only the folder "in" exists. This covers
        // the line-break cases too: neither DELE nor STOR y may leave or remove anything.
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir / "root"), {}), 1) << "only the folder in";
    }
}

TEST_F(FtpStoreTest, ClosedPortGivesFalse)
{
    int port = 0;
    {
        auto server = start();
        port = server->port();
    }
    const FtpStoreResult result = ftpStore(request(port, "in", "doc.pdf", "data"));
    EXPECT_FALSE(result.stored);
}

} // namespace
