/*
 * Runs HTTP requests synchronously on one libcurl easy handle per CurlClient, following redirects
 * itself so it controls the method change and the redirect limit. Each hop resets the handle, sets
 * the options again (protocols, timeouts, size cap, TLS floor and per-host verification
 * exceptions, cookies) and collects status line, headers and body through callbacks into a
 * Transfer that points at the response. A CurlCookieJar is a curl share handle for cookies, locked
 * by one mutex per kind of shared data so handles on several threads can use it. Cancellation is
 * an atomic flag polled by the progress callback.
 */
#include "platform/net/CurlClient.h"

#include "platform/net/CurlSupport.h"
#include "platform/net/NetLog.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tavimo::net {

namespace {

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// Strips spaces, tabs and line ends at both ends: "  text/html\r\n" becomes "text/html".
std::string trimmed(std::string text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    return text.substr(first);
}

// What one hop collects while curl runs.
struct Transfer {
    CurlResponse* response = nullptr;
    std::FILE* file = nullptr;
    // Counts every body byte curl offered, including the chunk that crossed the cap.
    std::int64_t received = 0;
    std::int64_t cap = 0;
    bool overCap = false;
    const CurlOptions* options = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Headers are cleared at each status line so only the final reply's remain: after "HTTP/1.1
    // 100 Continue" and "HTTP/1.1 200 OK" the response holds the 200's headers.
    if (line.rfind("HTTP/", 0) == 0) {   // a new reply (an interim 1xx one comes first)
        t->response->statusLine = line;
        t->response->headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
        t->response->headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    t->received += std::int64_t(bytes);
    // With a cap of 1000 and chunks of 600, the second chunk brings received to 1200 and is
    // refused whole; the first 600 bytes stay in the body or file.
    if (t->cap > 0 && t->received > t->cap) {
        t->overCap = true;
        return 0;   // ends the transfer with CURLE_WRITE_ERROR
    }
    if (t->file)
        return std::fwrite(data, 1, bytes, t->file);
    t->response->body.append(data, bytes);
    return bytes;
}

int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    auto* t = static_cast<Transfer*>(user);
    // Cancellation is checked first; a progress callback returning false cancels as well, and a
    // nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    if (t->cancelled->load())
        return 1;
    if (t->options->progress && !t->options->progress(dlTotal, dlNow, ulTotal, ulNow))
        return 1;
    return 0;
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

struct CurlCookieJar::Locks {
    // Indexed by curl_lock_data, which the lock callbacks get as the index.
    std::mutex mutexes[CURL_LOCK_DATA_LAST];
};

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<std::mutex*>(user)[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user)
{
    static_cast<std::mutex*>(user)[data].unlock();
}

} // namespace

CurlCookieJar::CurlCookieJar() : m_locks(std::make_unique<Locks>())
{
    ensureCurlInitialised();
    CURLSH* share = curl_share_init();
    if (!share)
        throw std::bad_alloc();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(m_locks->mutexes));
    m_share = share;
}

CurlCookieJar::~CurlCookieJar()
{
    curl_share_cleanup(static_cast<CURLSH*>(m_share));
}

// First header of that name in any case; an empty string both when it is missing and when its
// value is empty.
std::string CurlResponse::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (equalsNoCase(key, name))
            return value;
    return {};
}

CurlClient::CurlClient(CurlOptions options) : m_options(std::move(options))
{
    ensureCurlInitialised();
    m_easy = curl_easy_init();
    if (!m_easy)
        throw std::bad_alloc();
}

CurlClient::~CurlClient()
{
    curl_easy_cleanup(static_cast<CURL*>(m_easy));
}

std::string CurlClient::hostAndPort(const std::string& url)
{
    CURLU* u = curl_url();
    if (!u)
        return {};
    std::string result;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        result = std::string(host) + ":" + port;
        std::transform(result.begin(), result.end(), result.begin(), asciiLower);
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return result;
}

CurlResponse CurlClient::perform(const CurlRequest& request)
{
    CurlResponse response;
    std::string url = request.url;
    bool withBody = true;
    CurlRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        response = performOnce(hop, url, withBody);
        response.redirects = redirects;
        // Stops on a failed hop, a reply that is not a redirect, or when redirects are off, in
        // which case the 3xx itself is returned.
        if (!response.completed || !isRedirect(response.status) || m_options.maxRedirects <= 0)
            break;
        char* next = nullptr;
        // libcurl resolves Location into this URL even with FOLLOWLOCATION off; the string belongs
        // to the handle and is copied before the next hop resets it.
        curl_easy_getinfo(static_cast<CURL*>(m_easy), CURLINFO_REDIRECT_URL, &next);
        if (!next || !*next)
            break;   // a 3xx without a usable Location is the answer
        // With maxRedirects 2, hops 0 and 1 are followed and a third 3xx at redirects 2 replaces
        // the reply with this error.
        if (redirects >= m_options.maxRedirects) {
            response = CurlResponse();
            response.redirects = redirects;
            response.error = "Maximum (" + std::to_string(m_options.maxRedirects) + ") redirects followed";
            break;
        }
        url = next;
        // 303 turns any method but HEAD into GET, 301 and 302 do so only for POST; the body is
        // then dropped for the next and every later hop, while 307 and 308 change neither.
        if (response.status == 303 || ((response.status == 301 || response.status == 302) && hop.method == "POST")) {
            if (hop.method != "HEAD")
                hop.method = "GET";
            withBody = false;
        }
    }
    // Cleared after the whole chain, so one cancellation covers every hop and does not carry into
    // the next perform.
    m_cancelled = false;
    return response;
}

CurlResponse CurlClient::performOnce(const CurlRequest& request, const std::string& url, bool withBody)
{
    CurlResponse response;
    CURL* curl = static_cast<CURL*>(m_easy);
    curl_easy_reset(curl);   // keeps live connections; cookies live in the jar

    Transfer transfer;
    transfer.response = &response;
    transfer.cap = m_options.maxDownloadBytes;
    transfer.options = &m_options;
    transfer.cancelled = &m_cancelled;

    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_options.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, m_options.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_options.lowSpeedSeconds);
    // Lets curl refuse early from Content-Length; onBody's cap catches replies that do not
    // announce their size.
    if (m_options.maxDownloadBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_options.maxDownloadBytes));

    // TLS: 1.2 or newer, certificate and host name verified unless the user made an exception.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    const std::string target = hostAndPort(url);
    bool verify = m_options.verifyPeer;
    // Entries are compared with the host:port form from hostAndPort; an unparsable URL, giving an
    // empty target, matches none.
    for (const std::string& host : m_options.unverifiedHosts)
        if (!target.empty() && equalsNoCase(host, target))
            verify = false;
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    applyCaEnvironment(curl);

    if (m_options.keepCookies) {
        // The own jar is made once and kept, so cookies carry across hops and across later perform
        // calls of this client.
        if (!m_options.cookieJar && !m_ownJar)
            m_ownJar = std::make_shared<CurlCookieJar>();
        const auto& jar = m_options.cookieJar ? m_options.cookieJar : m_ownJar;
        curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(jar->share()));
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");   // the engine on, reading no file
    }

    curl_slist* headers = nullptr;
    // An empty value is passed as "Name:", which libcurl takes as removing its own header of that
    // name.
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ":" + (value.empty() ? "" : " " + value)).c_str());
    // Stops curl from sending Expect: 100-continue and waiting before a body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    BodyReader reader(withBody ? request.body : std::vector<BodyPiece>{});
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // Every method but GET and HEAD goes out as a POST with its own verb, so PUT or DELETE
        // send their body through the reader.
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        if (request.method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(reader.size()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, BodyReader::read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, BodyReader::seek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &reader);
    }

    if (!request.responseFile.empty()) {
        transfer.file = std::fopen(request.responseFile.c_str(), "wb");
        if (!transfer.file) {
            curl_slist_free_all(headers);
            response.error = "cannot write " + request.responseFile;
            return response;
        }
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = reader.failed() ? CURLE_READ_ERROR : curl_easy_perform(curl);
    curl_slist_free_all(headers);
    // A failed close counts only when the transfer itself succeeded; otherwise the transfer's
    // error is reported.
    if (transfer.file && std::fclose(transfer.file) != 0 && code == CURLE_OK) {
        response.error = "cannot write " + request.responseFile;
        return response;
    }

    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective)
        response.effectiveUrl = effective;
    if (code != CURLE_OK) {
        response.completed = false;
        response.status = 0;
        // onBody's refusal ends with a write error, so overCap is what tells it from a real one.
        if (transfer.overCap || code == CURLE_FILESIZE_EXCEEDED)
            response.error = "the reply is larger than " + std::to_string(m_options.maxDownloadBytes) + " bytes";
        else if (code == CURLE_ABORTED_BY_CALLBACK)
            response.error = "cancelled";
        else if (reader.failed())
            response.error = reader.error();
        else
            response.error = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
        if (netDebugEnabled())
            report("HTTP request failed", curl_easy_strerror(code));
        return response;
    }
    response.completed = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (netDebugEnabled())
        report(("HTTP " + request.method).c_str(), std::to_string(response.status).c_str());
    return response;
}

} // namespace tavimo::net
