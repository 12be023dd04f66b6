// Uploads against real servers: the HTTP peer (Python's http.server, forms read by the email
// parser) and pyftpdlib. Checks the form on the wire, the reply texts, cookies, redirects,
// certificates, the temporary folder and what happens to the page list.

#include "page/Page.h"
#include "session/HttpUpload.h"
#include "session/MultipartForm.h"
#include "session/PageDocument.h"
#include "session/PageList.h"
#include "session/ScanSession.h"
#include "session/Uploads.h"

#include "../peers/PeerProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace tavimo;
using tavimo::test::PeerProcess;
using tavimo::test::TempDir;
using tavimo::test::base64Decoded;
using tavimo::test::headerOf;
using tavimo::test::readLogLines;

namespace {

// Builds a deterministic test picture whose pixels depend on x, y and seed, so pages made with
// different seeds differ. For Format_Mono it clears to index 0 and sets index 1 on every third row
// and every fourth column from seed % 5; with seed 1 that is columns 1, 5, 9… of rows 0, 3, 6….
QImage picture(QImage::Format format, int w, int h, int seed)
{
    QImage image(w, h, format);
    if (format == QImage::Format_Mono) {
        image.fill(0);
        for (int y = 0; y < h; y += 3)
            for (int x = seed % 5; x < w; x += 4)
                image.setPixel(x, y, 1);
        return image;
    }
    // Other formats get one colour per pixel from x, y and seed; with seed 3 the pixel at (0,0) is
    // qRgb(3, 0, 3). The % 256 keeps every channel in range for any size.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed) % 256, (y * 5) % 256, (x + y + seed) % 256));
    return image;
}

// Counts the pages of a PDF by writing the bytes to check.pdf in dir and running qpdf
// --show-npages on it. Each call overwrites that file. The result is -1 when popen fails or qpdf
// prints nothing, which is what happens for bytes that are not a PDF, since its stderr is
// discarded.
int pdfPageCount(const std::string& bytes, const fs::path& dir)
{
    const fs::path file = dir / "check.pdf";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string command = "qpdf --show-npages " + file.string() + " 2>/dev/null";
    std::FILE* p = ::popen(command.c_str(), "r");
    char line[64] = {};
    const bool read = p && std::fgets(line, sizeof line, p);
    if (p)
        ::pclose(p);
    // qpdf prints the count on one line, so atoi turns "3\n" into 3.
    return read ? std::atoi(line) : -1;
}

// Each test gets a fresh temporary folder, an HTTP peer logging to http.log there, and a session
// whose list holds three pages. Members are built in declaration order, and that order is needed:
// log uses dir.path, http uses log, and uploads takes session.document().
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points TMPDIR at dir/tmp, the folder temporaryFolderEmpty inspects, so that what the
        // uploads leave behind is checked in a place no other test shares.
        qputenv("TMPDIR", (dir.path / "tmp").string().c_str());
        fs::create_directories(dir.path / "tmp");
        // The three pages differ in format and size: 64×48 mono, 40×30 grey, 50×70 RGB.
        // JpegOfOnePage relies on index 1 being the 40×30 page.
        pages().append(Page::create(picture(QImage::Format_Mono, 64, 48, 1), 200, 200));
        pages().append(Page::create(picture(QImage::Format_Grayscale8, 40, 30, 2)));
        pages().append(Page::create(picture(QImage::Format_RGB888, 50, 70, 3)));
        // Starting with the last page selected lets the tests see the selection move to 0 after a
        // document upload, or to 1 after a JPEG of page 1, or stay at 2 after FTP.
        pages().setSelected(2);
    }
    void TearDown() override { qunsetenv("TMPDIR"); }

    PageList& pages() { return session.pages(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http.port()) + path; }
    // One JSON object per request the peer logged, in arrival order.
    std::vector<nlohmann::json> requests() const { return readLogLines(log); }
    bool temporaryFolderEmpty() const { return fs::is_empty(dir.path / "tmp"); }

    // Runs one upload to its end; nullopt when the upload failed before sending.
    template <typename Start>
    std::optional<std::string> wait(Start start)
    {
        // The outer optional is empty until the callback runs; the inner one is the callback's own
        // value, where nullopt means the upload failed before sending.
        std::optional<std::optional<std::string>> result;
        QEventLoop loop;
        start([&](std::optional<std::string> text) {
            result = std::move(text);
            loop.quit();
        });
        // The callback can run inside start itself, for example with an empty list or a bad index.
        // A quit before exec would then be lost, and the loop would sit out the whole minute, so
        // the loop only runs while no result has come.
        if (!result) {
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        EXPECT_TRUE(result.has_value()) << "no result within a minute";
        // On timeout the test fails through the EXPECT and the caller sees nullopt.
        return result ? *result : std::nullopt;
    }
    std::optional<std::string> document(const std::string& path, const std::string& ext = ".pdf",
                                        const std::string& id = "id", const std::string& desc = "desc")
    {
        // The extension only picks the method: ".pdf" uploads as PDF, anything else as TIFF.
        return wait([&](Uploads::TextDone done) {
            if (ext == ".pdf")
                uploads.uploadAllAsPdf(url(path), id, desc, std::move(done));
            else
                uploads.uploadAllAsTiff(url(path), id, desc, std::move(done));
        });
    }
    std::optional<std::string> jpeg(const std::string& path, std::int64_t index, const std::string& id = "id",
                                    const std::string& desc = "desc")
    {
        return wait([&](Uploads::TextDone done) { uploads.uploadJpgByIndex(url(path), id, index, desc, std::move(done)); });
    }

    TempDir dir;
    std::string log = (dir.path / "http.log").string();
    PeerProcess http{"http_peer.py", {"--log", log}};
    ScanSession session;
    Uploads uploads{session.document()};
};

// Spaces become '+', '/' and the other reserved characters become uppercase %XX, and each UTF-8
// byte of 中文 is encoded separately. The unreserved set !'()*-._~ and alphanumerics pass through.
// The string of length 3 keeps the embedded NUL, which must come out as %00.
TEST(UrlEncodeUtf8, Table)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b/c", "a+b%2Fc"},
        {"中文", "%E4%B8%AD%E6%96%87"},
        {"!'()*-._~AZaz09", "!'()*-._~AZaz09"},
        {"a=1&b=\"2\"%", "a%3D1%26b%3D%222%22%25"},
        {std::string("\r\n\0", 3), "%0D%0A%00"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(urlEncodeUtf8(in), out) << in;
}

// body() yields pieces that are either literal bytes or a file path to stream. Replacing a file
// piece with <path> checks the layout without reading the file. Parts start with "--B", each value
// ends with "\r\n" only before the next delimiter, and the body closes with "--B--\r\n".
TEST(MultipartForm, ExactBytes)
{
    TempDir dir;
    const fs::path file = dir.path / "f";
    std::ofstream(file, std::ios::binary) << "FILE";
    MultipartForm form("B");
    form.addField("imageCount", "2");
    form.addField("id", "a+b");
    form.addFile("image", "~~1F.pdf", file.string());
    std::string body;
    for (const net::BodyPiece& piece : form.body())
        body += piece.filePath.empty() ? piece.bytes : std::string("<") + piece.filePath + ">";
    EXPECT_EQ(body, "--B\r\nContent-Disposition: form-data; name=\"imageCount\"\r\n\r\n2"
                    "\r\n--B\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\na+b"
                    "\r\n--B\r\nContent-Disposition: form-data; name=\"image\"; filename=\"~~1F.pdf\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n<" + file.string() + ">"
                    "\r\n--B--\r\n");
    // The default boundary is 27 dashes followed by 12 uppercase hex digits.
    EXPECT_TRUE(std::regex_match(MultipartForm::clockBoundary(), std::regex("-{27}[0-9A-F]{12}")));
}

// The charset comes from the Content-Type parameter, quoted or not. With no charset, or an unknown
// one, the bytes pass through. An invalid UTF-8 byte such as 0xFF becomes U+FFFD (EF BF BD), and
// empty input stays empty.
TEST(DecodeReplyText, ByTheNamedCharset)
{
    EXPECT_EQ(decodeReplyText("\xd6\xd0\xce\xc4", "text/plain; charset=gbk"), "中文");
    EXPECT_EQ(decodeReplyText("caf\xe9", "text/html; charset=\"ISO-8859-1\""), "café");
    EXPECT_EQ(decodeReplyText("中文", "application/json"), "中文");
    EXPECT_EQ(decodeReplyText("中文", "text/plain; charset=no-such-charset"), "中文");
    EXPECT_EQ(decodeReplyText("a\xff", "text/plain"), "a\xEF\xBF\xBD");
    EXPECT_EQ(decodeReplyText("", "text/plain; charset=utf-8"), "");
}

TEST_F(UploadTest, PdfDocumentFormOnTheWire)
{
    // The id "a b/c" and the Chinese description are URL-encoded before they go into the form
    // fields, as the expected parts below show.
    const auto text = document("/json", ".pdf", "a b/c", "中文 说明");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"ok": true, "text": "完成"})");

    const auto entries = requests();
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(headerOf(e, "User-Agent"), kDocumentUserAgent);
    EXPECT_EQ(headerOf(e, "Accept"), "*/*");
    const std::string contentType = headerOf(e, "Content-Type");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(contentType, m, std::regex("multipart/form-data; boundary=(-{27}[0-9A-F]{12})")))
        << contentType;
    const std::string boundary = m[1];

    const auto& parts = e["form"]["parts"];
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_TRUE(e["form"]["defects"].empty()) << e["form"]["defects"].dump();
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"imageCount", "3"}, {"id", "a+b%2Fc"}, {"desc", "%E4%B8%AD%E6%96%87+%E8%AF%B4%E6%98%8E"}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(parts[i]["name"], fields[i].first);
        EXPECT_EQ(base64Decoded(parts[i]["content"]), fields[i].second);
        ASSERT_EQ(parts[i]["headers"].size(), 1u) << "a field part has Content-Disposition only";
    }
    EXPECT_EQ(parts[3]["name"], "image");
    const std::string fileName = parts[3]["filename"];
    EXPECT_TRUE(std::regex_match(fileName, std::regex("~~[0-9A-F]{1,4}\\.pdf"))) << fileName;
    // headers[1] is the part's second header, and [1] its value: the Content-Type after
    // Content-Disposition.
    EXPECT_EQ(parts[3]["headers"][1][1], "application/octet-stream");
    const std::string pdf = base64Decoded(parts[3]["content"]);
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    // Every page of the list goes into the one PDF.
    EXPECT_EQ(pdfPageCount(pdf, dir.path), 3);

    // The raw body: no line break after a value of its own, the closing delimiter at the end.
    const std::string body = base64Decoded(e["body"]);
    // The form starts with the delimiter, and the value "3" is followed directly by the next
    // delimiter, with no extra blank line.
    EXPECT_EQ(body.rfind("--" + boundary + "\r\nContent-Disposition: form-data; name=\"imageCount\"\r\n\r\n3\r\n--"
                             + boundary + "\r\n", 0), 0u);
    EXPECT_TRUE(body.ends_with("\r\n--" + boundary + "--\r\n"));

    // The temporary file is gone; the list holds JPEG/LZW settings and the first page is selected.
    EXPECT_TRUE(temporaryFolderEmpty());
    // After a document upload the selection returns to page 0, and every page carries JPEG/LZW
    // output settings.
    EXPECT_EQ(pages().selected(), 0);
    for (const PagePtr& p : pages().snapshot())
        EXPECT_EQ(p->output(), (OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw}));
}

TEST_F(UploadTest, TiffDocumentAndFailureTexts)
{
    const auto text = document("/plain", ".tif");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "ok");
    const nlohmann::json part = requests()[0]["form"]["parts"][3];
    EXPECT_TRUE(std::regex_match(std::string(part["filename"]), std::regex("~~[0-9A-F]{1,4}\\.tif")));
    // "II*\0" is the little-endian TIFF header.
    EXPECT_EQ(base64Decoded(part["content"]).substr(0, 4), std::string("II*\0", 4));

    // A 404 gives the fixed failure text. Three redirects are followed but sixteen are not. An
    // empty reply body gives "", and a gbk reply is decoded to UTF-8.
    EXPECT_EQ(document("/status/404"), std::optional<std::string>(kDocumentUploadFailed));
    EXPECT_EQ(document("/redirect/3/json").value_or("-"), R"({"ok": true, "text": "完成"})");
    EXPECT_EQ(document("/redirect/16/json"), std::optional<std::string>(kDocumentUploadFailed));
    EXPECT_EQ(document("/empty"), std::optional<std::string>(""));
    EXPECT_EQ(document("/charset/gbk"), std::optional<std::string>("中文 ok"));
    EXPECT_TRUE(temporaryFolderEmpty());

    // Nothing to send: empty text, no request, no file.
    const auto before = requests().size();
    // With no pages, the upload completes with "" and sends no request.
    pages().clear();
    EXPECT_EQ(document("/json"), std::optional<std::string>(""));
    EXPECT_EQ(requests().size(), before);
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(UploadTest, JpegOfOnePage)
{
    // The spy counts showPage signals, so the test can check that the uploaded page is shown
    // exactly once.
    QSignalSpy shown(&session.document(), &PageDocument::showPage);
    const auto text = jpeg("/json", 1, "x y", "d");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"ok": true, "text": "完成"})");
    const nlohmann::json e = requests().back();
    EXPECT_EQ(headerOf(e, "User-Agent"), kJpegUserAgent);
    const auto& parts = e["form"]["parts"];
    ASSERT_EQ(parts.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"imageCount", "3"}, {"id", "x+y"}, {"desc", "d"}, {"imageIndex", "1"}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(parts[i]["name"], fields[i].first);
        EXPECT_EQ(base64Decoded(parts[i]["content"]), fields[i].second);
    }
    EXPECT_TRUE(std::regex_match(std::string(parts[4]["filename"]), std::regex("~~[0-9A-F]{1,4}\\.jpg")));
    QImage sent;
    const std::string bytes = base64Decoded(parts[4]["content"]);
    ASSERT_TRUE(sent.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "JPEG"));
    // 40×30 proves it was page 1, the grey one, that was encoded.
    EXPECT_EQ(sent.size(), QSize(40, 30));
    EXPECT_EQ(pages().selected(), 1);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown[0][0].toInt(), 1);
    EXPECT_TRUE(temporaryFolderEmpty());

    // The last page is in range; the count and a negative index are not, and send nothing.
    EXPECT_EQ(jpeg("/plain", 2), std::optional<std::string>("ok"));
    const auto before = requests().size();
    EXPECT_EQ(jpeg("/plain", 3), std::optional<std::string>(kIndexOutOfRange));
    EXPECT_EQ(jpeg("/plain", -1), std::optional<std::string>(kIndexOutOfRange));
    EXPECT_EQ(requests().size(), before);
    EXPECT_EQ(pages().selected(), 2);
}

TEST_F(UploadTest, JpegFailureTexts)
{
    // JPEG failures report in a different shape from document failures: the status line inside
    // {network:false,msg:'…'}.
    EXPECT_EQ(jpeg("/status/404", 0), std::optional<std::string>("{network:false,msg:'HTTP/1.1 404 Not Found'}"));
    // A reason phrase that is not UTF-8 cannot go out in a text message as it is.
    EXPECT_EQ(jpeg("/badreason", 0), std::optional<std::string>("{network:false,msg:'HTTP/1.1 500 Bad \uFFFD'}"));
    // The port of a peer that was started and then destroyed in this scope is closed again, so
    // connecting to it fails.
    int closedPort = 0;
    {
        TempDir other;
        PeerProcess peer("http_peer.py", {"--log", (other.path / "l").string()});
        closedPort = peer.port();
    }
    const auto refused = wait([&](Uploads::TextDone done) {
        uploads.uploadJpgByIndex("http://127.0.0.1:" + std::to_string(closedPort) + "/", "id", 0, "d", std::move(done));
    });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with("{network:false,msg:'Failed to connect")) << *refused;
    EXPECT_TRUE(refused->ends_with("'}")) << *refused;
    EXPECT_TRUE(temporaryFolderEmpty());
}

// A cookie set during a document upload is sent by the next document upload. JPEG uploads send
// none, even after their own /cookie/set.
TEST_F(UploadTest, CookiesKeptByTheDocumentClientOnly)
{
    ASSERT_TRUE(document("/cookie/set"));
    ASSERT_TRUE(document("/next"));
    EXPECT_EQ(headerOf(requests().back(), "Cookie"), "sid=s3cr3t");
    ASSERT_TRUE(jpeg("/next", 0));
    EXPECT_EQ(headerOf(requests().back(), "Cookie"), "<none>");
    ASSERT_TRUE(jpeg("/cookie/set", 0));
    ASSERT_TRUE(jpeg("/next", 0));
    EXPECT_EQ(headerOf(requests().back(), "Cookie"), "<none>");
}

TEST_F(UploadTest, SelfSignedCertificateRefusedUnlessTheHostIsListed)
{
    const std::string d = dir.path.string();
    ASSERT_EQ(std::system(("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem"
                           " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1").c_str()),
              0);
    PeerProcess tls("http_peer.py", {"--log", d + "/tls.log", "--cert", d + "/self.pem", "--key", d + "/self.key"});
    const std::string https = "https://127.0.0.1:" + std::to_string(tls.port()) + "/json";
    auto viaTls = [&] {
        return wait([&](Uploads::TextDone done) { uploads.uploadAllAsPdf(https, "i", "d", std::move(done)); });
    };
    // Without listing the host, the PDF upload gives the fixed failure text and the JPEG upload
    // gives a network-failure message. The empty tls.log shows that no request reached the peer.
    EXPECT_EQ(viaTls(), std::optional<std::string>(kDocumentUploadFailed));
    const auto jpegText = wait([&](Uploads::TextDone done) { uploads.uploadJpgByIndex(https, "i", 0, "d", std::move(done)); });
    ASSERT_TRUE(jpegText);
    EXPECT_TRUE(jpegText->starts_with("{network:false,msg:'")) << *jpegText;
    EXPECT_TRUE(readLogLines(d + "/tls.log").empty());

    // Entries are "host:port" strings. Listing the peer's address lets the same upload succeed.
    uploads.setUnverifiedHosts([&] { return std::vector<std::string>{"127.0.0.1:" + std::to_string(tls.port())}; });
    EXPECT_EQ(viaTls(), std::optional<std::string>(R"({"ok": true, "text": "完成"})"));
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(UploadTest, FtpStoresThePdfWithThePagesAsTheyAre)
{
    fs::create_directories(dir.path / "ftp" / "in");
    PeerProcess ftp("ftp_peer.py", {"--root", (dir.path / "ftp").string(), "--log", (dir.path / "ftp.log").string()});
    auto store = [&](const std::string& password) {
        std::optional<bool> result;
        QEventLoop loop;
        uploads.ftpUploadAllAsPdf("127.0.0.1", ftp.port(), "scan", password, "in", "scan.pdf", [&](bool ok) {
            result = ok;
            loop.quit();
        });
        // As in wait, the loop only runs if the callback has not already fired, but here with no
        // timeout.
        if (!result)
            loop.exec();
        return result.value_or(false);
    };
    // A wrong password fails and creates no file in the target folder.
    EXPECT_FALSE(store("wrong"));
    EXPECT_FALSE(fs::exists(dir.path / "ftp" / "in" / "scan.pdf"));
    EXPECT_TRUE(store("pw"));
    std::ifstream in(dir.path / "ftp" / "in" / "scan.pdf", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(pdfPageCount(bytes.str(), dir.path), 3);
    // No output settings applied, the selection unchanged, no file left behind.
    for (const PagePtr& p : pages().snapshot())
        EXPECT_EQ(p->output(), OutputSettings{});
    EXPECT_EQ(pages().selected(), 2);
    EXPECT_TRUE(temporaryFolderEmpty());
}

} // namespace

int main(int argc, char** argv)
{
    // The QCoreApplication must exist before any test, since the uploads and helpers run
    // QEventLoops. InitGoogleTest removes its own flags from argv.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
