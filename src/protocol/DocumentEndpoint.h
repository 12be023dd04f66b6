#pragma once
// The document endpoint of the HTTP listener: "/pdf" and "/tiff" give all pages as one
// document. Built from a snapshot of the (immutable) pages, so it may run on any thread.

#include "page/Page.h"

#include <string>
#include <utility>
#include <vector>

namespace tavimo {

struct DocumentReply {
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;   // written in this order
    std::string body;
};

// path: the request path without its query. Throws when writing the document fails
// (the server then answers 500 with the message).
DocumentReply documentResponse(const std::vector<PagePtr>& pages, const std::string& path);

} // namespace tavimo
