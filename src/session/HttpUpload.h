#pragma once
// Sending pages to a web application's server: one HTTP POST with a multipart form holding
// "imageCount", "id", "desc", ["imageIndex"] and the file "image". The work of one upload, run on
// a worker thread from a snapshot of the (immutable) pages; Uploads does the GUI-thread part.

#include "page/Page.h"
#include "platform/net/CurlClient.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavimo {

// What a failed document upload returns (valid JSON).
inline constexpr const char* kDocumentUploadFailed = R"({"network":false,"msg":"upload failed!"})";
// What a JPEG upload with a page index outside the list returns.
inline constexpr const char* kIndexOutOfRange = "设置上传的图像id超出了当前图像总数,无法上传,请检查!";
// The User-Agent of the document uploads and of the JPEG upload.
inline constexpr const char* kDocumentUserAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.3; Trident/7.0; .NET4.0E; .NET4.0C)";
inline constexpr const char* kJpegUserAgent =
    "Mozilla/5.0 (Windows NT 6.3; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/88.0.4324.190 Safari/537.36";
// Redirects followed by both uploads.
inline constexpr int kUploadRedirects = 15;

// UTF-8 bytes; 0-9 A-Z a-z and ! ' ( ) * - . _ ~ as they are, space as "+", every other byte
// as %XX with upper-case digits.
std::string urlEncodeUtf8(const std::string& text);

// A new file in the temporary folder ($TMPDIR), named "~~" + up to four hexadecimal digits +
// extension, created empty and readable by the user alone (a name that exists is never reused).
// Throws std::runtime_error when none can be created.
std::string makeTempFileName(const std::string& extension);

// The reply body as UTF-8, decoded by the charset named in contentType (UTF-8 when none is
// named or the name is unknown); bytes that do not decode become U+FFFD.
std::string decodeReplyText(const std::string& body, const std::string& contentType);

// All pages as one document (extension ".pdf" or ".tif") posted with the document client, which
// keeps its cookies between calls. Returns the reply text, or kDocumentUploadFailed when the
// request fails (no reply, status 400 or more). Writing the document throws; the temporary
// file is removed in every case.
std::string postDocument(net::CurlClient& client, const std::vector<PagePtr>& pages, const std::string& url,
                         const std::string& id, const std::string& desc, const std::string& extension);

// One page as a JPEG (quality 80) posted by a client of its own (no cookies kept). count: the
// list's page count, index: the page's position. Returns the reply text, or
// "{network:false,msg:'<status line or the client's error text>'}". Writing the file throws.
std::string postJpeg(const PagePtr& page, int count, int index, const std::string& url, const std::string& id,
                     const std::string& desc, const net::CurlOptions& options);

// The client settings both uploads share: redirects, verification with its exceptions.
net::CurlOptions uploadClientOptions(std::vector<std::string> unverifiedHosts);

} // namespace tavimo
