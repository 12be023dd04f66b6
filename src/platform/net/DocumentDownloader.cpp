/*
 * Runs one GET per download through a fresh CurlClient. Its options carry this object's cookie
 * jar, its size cap and the exception hosts as they stand at that moment, and the reply body goes
 * to the given file. Only a transfer that ends with a 2xx reply returns true.
 */
#include "platform/net/DocumentDownloader.h"

#include "platform/net/CurlSupport.h"
#include "platform/net/NetLog.h"


namespace tavimo::net {

namespace {

bool isWebUrl(const std::string& url)
{
    auto startsWith = [&url](const char* prefix) {
        const std::string p(prefix);
        if (url.size() < p.size())
            return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (asciiLower(url[i]) != p[i])
                return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

} // namespace

// The jar is made once here and handed to every download's client, so cookies received in one call
// go out with later calls from any thread.
DocumentDownloader::DocumentDownloader(std::function<std::vector<std::string>()> unverifiedHosts, std::int64_t maxBytes)
    : m_unverifiedHosts(std::move(unverifiedHosts)), m_maxBytes(maxBytes), m_cookies(std::make_shared<CurlCookieJar>())
{
}

bool DocumentDownloader::download(const std::string& url, const std::string& path,
                                  const std::function<bool(std::int64_t, std::int64_t)>& progress) const
{
    if (!isWebUrl(url))
        return false;
    CurlOptions options;
    options.maxRedirects = 0;
    options.keepCookies = true;
    options.cookieJar = m_cookies;
    options.maxDownloadBytes = m_maxBytes;
    if (m_unverifiedHosts)
        options.unverifiedHosts = m_unverifiedHosts();
    const std::int64_t cap = m_maxBytes;
    // Reorders the client's (total, done) into the caller's (done, total). progress is captured by
    // reference, which holds because the client and its transfer end within this call.
    options.progress = [&progress, cap](std::int64_t total, std::int64_t done, std::int64_t, std::int64_t) {
        // A body without a length may run past the cap: stop it here.
        if (cap > 0 && done > cap)
            return false;
        return !progress || progress(done, total);
    };
    CurlClient client(std::move(options));

    CurlRequest request;
    request.url = url;
    request.headers = {{"Accept", "text/html, */*"}, {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"}};
    request.responseFile = path;
    const CurlResponse response = client.perform(request);
    if (!response.ok()) {
        report("download failed", response.error.c_str());
        return false;
    }
    if (response.status < 200 || response.status >= 300) {
        report("download refused", response.statusLine.c_str());
        return false;
    }
    return true;
}

} // namespace tavimo::net
