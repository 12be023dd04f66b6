#pragma once
// Fetches a document or image for the page list (one GET into a file), with the request the web
// pages of this service have always seen: Accept "text/html, */*" and User-Agent
// "Mozilla/3.0 (compatible; Indy Library)". Cookies received are kept for the run and sent with
// later downloads; redirects are not followed; only a 2xx reply counts, and its body may not
// exceed the size cap. http and https only; https verifies the certificate unless the host is
// one of the trust file's exceptions.
//
// download() blocks: call it on a worker thread. Any number of threads may download at once.

#include "platform/net/CurlClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavimo::net {

class DocumentDownloader {
public:
    static constexpr std::int64_t kMaxBytes = std::int64_t(1) << 30;   // 1 GiB

    // unverifiedHosts: asked at each download ("host:port" entries, see CurlOptions).
    explicit DocumentDownloader(std::function<std::vector<std::string>()> unverifiedHosts = {},
                                std::int64_t maxBytes = kMaxBytes);

    // progress(done, total) with total 0 while unknown; returning false cancels. True when a 2xx
    // reply's whole body is in the file at path.
    bool download(const std::string& url, const std::string& path,
                  const std::function<bool(std::int64_t done, std::int64_t total)>& progress) const;

private:
    std::function<std::vector<std::string>()> m_unverifiedHosts;
    std::int64_t m_maxBytes;
    std::shared_ptr<CurlCookieJar> m_cookies;
};

} // namespace tavimo::net
