#pragma once
// A small HTTP(S) client on libcurl: one request at a time per object, run on the calling thread
// (a worker, never the GUI thread: perform() blocks until the transfer has ended).
//
// - The request is sent as given: method, URL, header lines, and a body made of pieces (bytes
//   in memory or a file's contents), so a multipart form can be built byte for byte by the
//   caller and a large document streamed from its file.
// - Only http and https, also for redirects. Redirects are followed by this class, hop by hop,
//   up to maxRedirects (0: not followed, the 3xx reply is the response); 301/302/303 turn a POST
//   into a GET without body (as browsers do), 307/308 send the same request again.
// - https verifies the certificate against the system's CA store and the host name, TLS 1.2 or
//   newer, unless verifyPeer is off or the hop's "host:port" is in unverifiedHosts.
// - Time limits: connecting (name lookup included) and a low-speed limit (the transfer ends when
//   fewer than lowSpeedBytes per second move for lowSpeedSeconds); no limit on the whole
//   transfer, so a large body on a slow line is not cut.
// - Cookies: with keepCookies, cookies received are kept in this object (or in a jar shared with
//   other clients) and sent with later requests; never written anywhere.
// - cancel() from any thread ends the running transfer (failure "cancelled").
//
// A transfer that ends with an HTTP reply is ok(), whatever its status; the caller decides what a
// status means. Nothing is logged but the method and the status (no header values, no bodies).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavimo::net {

// Cookies kept for the run, shareable between clients (thread-safe).
class CurlCookieJar {
public:
    CurlCookieJar();
    ~CurlCookieJar();
    CurlCookieJar(const CurlCookieJar&) = delete;
    CurlCookieJar& operator=(const CurlCookieJar&) = delete;
    void* share() const { return m_share; }   // the CURLSH handle

private:
    struct Locks;
    std::unique_ptr<Locks> m_locks;
    void* m_share = nullptr;
};

// One piece of a request body: bytes, or (filePath not empty) the contents of a file.
struct BodyPiece {
    std::string bytes;
    std::string filePath;
    static BodyPiece data(std::string bytes) { return BodyPiece{std::move(bytes), {}}; }
    static BodyPiece file(std::string path) { return BodyPiece{{}, std::move(path)}; }
};

struct CurlRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order. A header with an empty value removes the one curl would add (e.g.
    // {"Accept", ""}); "Expect" is always removed (no 100-continue wait).
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<BodyPiece> body;   // sent with a Content-Length
    // The response body goes to this file (created or truncated) instead of memory.
    std::string responseFile;
};

struct CurlResponse {
    bool completed = false;     // an HTTP reply arrived (any status)
    long status = 0;
    std::string statusLine;     // "HTTP/1.1 404 Not Found", without CR LF
    std::vector<std::pair<std::string, std::string>> headers;   // of the final reply, in order
    std::string body;           // unless the request named a responseFile
    std::string effectiveUrl;   // the URL of the final hop
    int redirects = 0;
    std::string error;          // the client's error text when !completed

    bool ok() const { return completed; }
    // The value of the first header of that name (case-insensitive), or empty text.
    std::string header(const std::string& name) const;
};

struct CurlOptions {
    long connectTimeoutSeconds = 15;
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 60;
    int maxRedirects = 0;
    bool verifyPeer = true;
    std::vector<std::string> unverifiedHosts;   // "host:port", compared without regard to case
    bool keepCookies = false;
    std::shared_ptr<CurlCookieJar> cookieJar;   // with keepCookies: shared jar (else this object's own)
    std::int64_t maxDownloadBytes = 0;          // 0: no cap; above it the transfer fails
    // Called during the transfer (any counter may be 0 while unknown); return false to cancel.
    std::function<bool(std::int64_t downloadTotal, std::int64_t downloaded, std::int64_t uploadTotal,
                       std::int64_t uploaded)>
        progress;
};

class CurlClient {
public:
    explicit CurlClient(CurlOptions options = {});
    ~CurlClient();
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    CurlOptions& options() { return m_options; }

    // Runs the request to its end (redirects included) and returns what came back.
    CurlResponse perform(const CurlRequest& request);
    // Ends a running perform() soon; any thread. The next perform() starts afresh.
    void cancel() { m_cancelled = true; }

    // "host:port" of an http(s) URL (default port filled in, host lower-cased); empty when the
    // URL cannot be parsed.
    static std::string hostAndPort(const std::string& url);

private:
    CurlResponse performOnce(const CurlRequest& request, const std::string& url, bool withBody);

    CurlOptions m_options;
    std::shared_ptr<CurlCookieJar> m_ownJar;
    void* m_easy = nullptr;
    std::atomic<bool> m_cancelled{false};
};

// Makes sure curl_global_init ran (once per process).
void ensureCurlInitialised();

} // namespace tavimo::net
