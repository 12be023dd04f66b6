/*
 * Builds and posts multipart upload forms in two ways. A whole document is written to a temporary
 * PDF or TIFF and sent through a client the caller owns. A single page is encoded as JPEG and sent
 * through a client made for that call. Temporary files are created exclusively under random names,
 * and a RemoveOnExit guard removes them on every exit path, throws included. Replies are decoded
 * from their declared charset into UTF-8. Failures return fixed text, or for JPEG a brace text
 * carrying the client's error or the status line.
 */
#include "session/HttpUpload.h"

#include "output/JpegEncoder.h"
#include "output/PdfWriter.h"
#include "output/TiffWriter.h"
#include "session/MultipartForm.h"

#include <QDir>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace tavimo {

namespace {

// Removes the temporary file when the upload ends, whatever the outcome (a failure is ignored).
struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
};

// Returns the part after the last '/', or the whole text when there is none: "/tmp/~~3F.pdf" gives
// "~~3F.pdf".
std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A transport failure or any status of 400 and above counts as failed; every other status counts
// as success.
bool isFailure(const net::CurlResponse& response)
{
    return !response.ok() || response.status >= 400;
}

// Finds "charset=" in a lowered copy but cuts the name from the original, so the name keeps its
// case. Example: 'text/html; Charset="GBK" ' loses its trailing space and then its quotes, giving
// GBK. Leading spaces are kept.
std::string charsetOf(const std::string& contentType)
{
    std::string lower = contentType;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("charset=");
    if (at == std::string::npos)
        return {};
    // 8 is the length of "charset=". The index found in the copy fits the original because
    // lowering keeps every byte in place.
    std::string name = contentType.substr(at + 8);
    if (const auto end = name.find(';'); end != std::string::npos)
        name.erase(end);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    return name;
}

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD: a status
// line is the server's to write, and the reply goes out as a WebSocket text message.
std::string wellFormedUtf8(const std::string& text)
{
    // The round trip through QString turns each malformed sequence into U+FFFD and leaves valid
    // text unchanged.
    const QByteArray utf8 = QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

} // namespace

std::string urlEncodeUtf8(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    static const std::string marks = "!'()*-._~";
    std::string out;
    out.reserve(text.size());
    // Works byte by byte, so each byte of a multi-byte character becomes its own escape: "é" (C3
    // A9) gives "%C3%A9", and "a b" gives "a+b".
    for (const unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
            || marks.find(char(c)) != std::string::npos) {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble first, then low: byte 0x2F gives "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string makeTempFileName(const std::string& extension)
{
    const std::string folder = QDir::tempPath().toStdString();
    for (int attempt = 0; attempt < 200000; ++attempt) {
        char digits[8];
        // Gives 0 to 0xFFFF, printed as one to four hex digits with no padding, so 8 bytes hold
        // it. With only 65536 names, the 200000 tries leave room for clashes.
        std::snprintf(digits, sizeof digits, "%X", QRandomGenerator::global()->bounded(0x10000u));
        const std::string path = folder + "/~~" + digits + extension;
        // O_EXCL makes creation fail if the name exists, so no file is reused. The descriptor is
        // closed at once because the writers open the path by name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name clash tries again. Any other error throws at once with the system's message.
        if (errno != EEXIST)
            throw std::runtime_error("cannot create a file in " + folder + ": " + std::strerror(errno));
    }
    throw std::runtime_error("no free temporary file name in " + folder);
}

std::string decodeReplyText(const std::string& body, const std::string& contentType)
{
    if (body.empty())
        return {};
    const std::string charset = charsetOf(contentType);
    QStringDecoder decoder(charset.empty() ? "UTF-8" : charset.c_str(), QStringDecoder::Flag::Stateless);
    // An unknown charset name gives an invalid decoder, so UTF-8 is used instead.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

net::CurlOptions uploadClientOptions(std::vector<std::string> unverifiedHosts)
{
    net::CurlOptions options;
    options.maxRedirects = kUploadRedirects;
    options.verifyPeer = true;
    // The list is moved into the options.
    options.unverifiedHosts = std::move(unverifiedHosts);
    return options;
}

std::string postDocument(net::CurlClient& client, const std::vector<PagePtr>& pages, const std::string& url,
                         const std::string& id, const std::string& desc, const std::string& extension)
{
    // An empty list returns empty text before any file is made or any request is sent.
    if (pages.empty())
        return {};
    // The guard exists before the document is written, so a writer that throws still has its file
    // removed.
    RemoveOnExit temporary{makeTempFileName(extension)};
    // Any extension other than ".tif" produces a PDF.
    if (extension == ".tif")
        writeTiffDocumentFile(pages, temporary.path);
    else
        writePdfDocumentFile(pages, temporary.path);

    MultipartForm form;
    form.addField("imageCount", std::to_string(pages.size()));
    // id and desc are url-encoded before going into the form.
    form.addField("id", urlEncodeUtf8(id));
    form.addField("desc", urlEncodeUtf8(desc));
    form.addFile("image", baseName(temporary.path), temporary.path);

    net::CurlRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"User-Agent", kDocumentUserAgent},
                       {"Accept", "*/*"},
                       {"Content-Type", form.contentType()}};
    request.body = form.body();
    const net::CurlResponse response = client.perform(request);
    // Every failure becomes the same fixed JSON text, and the server's body is dropped.
    if (isFailure(response))
        return kDocumentUploadFailed;
    return decodeReplyText(response.body, response.header("Content-Type"));
}

std::string postJpeg(const PagePtr& page, int count, int index, const std::string& url, const std::string& id,
                     const std::string& desc, const net::CurlOptions& options)
{
    RemoveOnExit temporary{makeTempFileName(".jpg")};
    {
        JpegSettings settings;
        settings.quality = 80;
        settings.threeComponents = false;
        settings.dpiX = page->dpiX();
        settings.dpiY = page->dpiY();
        const std::string jpeg = encodeJpeg(page->image(), settings);
        // "wbe" opens for binary writing; with glibc the 'e' adds close-on-exec.
        std::FILE* file = std::fopen(temporary.path.c_str(), "wbe");
        if (!file)
            throw std::runtime_error("cannot write " + temporary.path);
        const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
        // fclose runs before the write result is checked, so the handle is released even after a
        // short write. Either failure throws.
        if (std::fclose(file) != 0 || !written)
            throw std::runtime_error("cannot write " + temporary.path);
    }

    MultipartForm form;
    form.addField("imageCount", std::to_string(count));
    form.addField("id", urlEncodeUtf8(id));
    form.addField("desc", urlEncodeUtf8(desc));
    // imageIndex is the one field this form adds to the document form's fields.
    form.addField("imageIndex", std::to_string(index));
    form.addFile("image", baseName(temporary.path), temporary.path);

    net::CurlClient client(options);   // a client of its own: nothing kept between calls
    net::CurlRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"User-Agent", kJpegUserAgent}, {"Content-Type", form.contentType()}};
    request.body = form.body();
    const net::CurlResponse response = client.perform(request);
    // A transport failure carries the client's error text, and a status of 400 or more carries the
    // status line. Both use unquoted keys and single quotes, unlike kDocumentUploadFailed.
    if (!response.ok())
        return "{network:false,msg:'" + wellFormedUtf8(response.error) + "'}";
    if (response.status >= 400)
        return "{network:false,msg:'" + wellFormedUtf8(response.statusLine) + "'}";
    return decodeReplyText(response.body, response.header("Content-Type"));
}

} // namespace tavimo
