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
    // When set, the document is this file instead of body: the server sends it and removes it.
    std::string bodyFile;
};

// path: the request path without its query. Throws when writing the document fails
// (the server then answers 500 with the message).
//
// documentResponse builds the document in memory (body); documentFileResponse writes it to a
// new file at filePath (bodyFile; an empty filePath: in memory after all), so that its memory does not grow with the number of pages;
// a file already at filePath is removed when the answer carries no document.
DocumentReply documentResponse(const std::vector<PagePtr>& pages, const std::string& path);
DocumentReply documentFileResponse(const std::vector<PagePtr>& pages, const std::string& path,
                                   const std::string& filePath);
// The answer for a document of a non-empty list already written at filePath ("/pdf" or "/tiff").
DocumentReply writtenDocumentResponse(const std::string& path, const std::string& filePath);

} // namespace tavimo
