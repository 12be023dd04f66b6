/*
 * ftpStore rejects any value holding bytes that would split an FTP command. It then builds an ftp
 * URL from the host, the port and the encoded file name, and runs one upload on a fresh easy
 * handle whose body comes from a BodyReader. The folder reaches the server through a quoted CWD,
 * and the name through STOR, without curl changing directories on its own. Cancellation is polled
 * through the transfer-info callback. The error text comes from the reader's failure first, then
 * curl's error buffer, then the generic text for the code.
 */
#include "platform/net/FtpUploader.h"

#include "platform/net/CurlSupport.h"

#include <curl/curl.h>

#include <memory>

namespace tavimo::net {

namespace {

bool splitsCommand(const std::string& value)
{
    // The explicit length 3 keeps the NUL in the set; the literal alone would end before it.
    // Example: "a\nb" is caught and "ab" is not.
    return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Every byte but the unreserved ones as %XX, so that nothing in the name (";type=", "?", "#")
// changes what the URL means; curl decodes it back for STOR.
std::string percentEncoded(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Example: "a b;type=a" becomes "a%20b%3Btype%3Da". '/' is kept as it is, so a slash in the
    // name stays a path separator.
    for (const unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// ftp://host:port/<name>, the host checked by curl's URL parser. Empty when it does not parse.
std::string storeUrl(const FtpStoreRequest& request)
{
    // A port of 0 or 70000, or an empty host, gives no URL; curl_url_set also rejects a host it
    // cannot parse.
    if (request.port < 1 || request.port > 65535 || request.host.empty())
        return {};
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (!u)
        return {};
    const std::string port = std::to_string(request.port);
    const std::string path = "/" + percentEncoded(request.fileName);
    if (curl_url_set(u.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK
        || curl_url_set(u.get(), CURLUPART_HOST, request.host.c_str(), 0) != CURLUE_OK
        || curl_url_set(u.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK
        || curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
        return {};
    char* url = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &url, 0) != CURLUE_OK)
        return {};
    std::string result(url);
    curl_free(url);
    return result;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A null flag never cancels. A nonzero return makes curl abort the transfer.
    const auto* cancelled = static_cast<const std::atomic<bool>*>(user);
    return cancelled && cancelled->load() ? 1 : 0;
}

} // namespace

FtpStoreResult ftpStore(const FtpStoreRequest& request)
{
    FtpStoreResult result;
    if (splitsCommand(request.host) || splitsCommand(request.user) || splitsCommand(request.password)
        || splitsCommand(request.folder) || splitsCommand(request.fileName)) {
        result.error = "a value holds a line break";
        return result;
    }
    ensureCurlInitialised();
    const std::string url = storeUrl(request);
    if (url.empty()) {
        result.error = "no usable server address";
        return result;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.error = "out of memory";
        return result;
    }
    CURL* c = curl.get();
    // Building the reader here fails the call for a missing or non-regular file before anything is
    // connected.
    BodyReader reader(request.body);
    if (reader.failed()) {
        result.error = reader.error();
        return result;
    }
    const std::string cwd = "CWD " + request.folder;
    // Quote commands are sent after login and before the transfer, so the folder change happens
    // ahead of STOR.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> quote(curl_slist_append(nullptr, cwd.c_str()),
                                                             curl_slist_free_all);
    // The buffer has to outlive curl_easy_perform; it stays empty unless curl writes a detail into
    // it.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // Keeps curl from using signals (for example for name-lookup timeouts), which matters when it
    // runs on a worker thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only ftp is allowed, so nothing in the URL can switch to another protocol.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str());
    // "-" has curl take the local address of the control connection for the data port. With EPRT
    // off, PORT is used where it can name that address.
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-");           // active: PORT with our own address
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPRT, 0L);
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);       // TYPE I
    // curl sends no CWD of its own and stores under the path exactly as the URL holds it.
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));   // STOR <name> as is
    curl_easy_setopt(c, CURLOPT_QUOTE, quote.get());     // CWD <folder> as is
    // The connection is not kept for reuse, so it ends together with the handle.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    // Bounds the wait for the server to connect back to the active data port, with the same
    // seconds as connecting, in milliseconds: 15 becomes 15000.
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, request.connectTimeoutSeconds * 1000L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // The total taken by the reader's constructor. read feeds the body, and seek lets curl restart
    // it from 0.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(reader.size()));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, BodyReader::read);
    curl_easy_setopt(c, CURLOPT_READDATA, &reader);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, BodyReader::seek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &reader);

    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    // curl stores a plain void pointer; onProgress only loads through it.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancelled));

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        result.stored = true;
    } else {
        result.error = reader.failed() ? reader.error()
                       : errorText[0] ? std::string(errorText)
                                      : std::string(curl_easy_strerror(code));
    }
    return result;   // curl_easy_cleanup sends QUIT and closes the connection
}

} // namespace tavimo::net
