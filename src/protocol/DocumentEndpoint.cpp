/*
 * Builds the HTTP answers for the "/pdf" and "/tiff" paths, with the document either in memory or
 * in a file the server sends. Every answer for a non-empty page list gets the same permissive CORS
 * headers from headersFor. An empty list gets a default answer with no headers, body or content
 * type. Any other path gets the headers but no document.
 */
#include "protocol/DocumentEndpoint.h"

#include "output/PdfWriter.h"
#include "output/TiffWriter.h"

#include <cstdio>

namespace tavimo {
namespace {

DocumentReply headersFor(const std::vector<PagePtr>& pages)
{
    DocumentReply reply;
    if (pages.empty())
        return reply;
    reply.headers = {{"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Allow-Headers", "*"},
                     {"Access-Control-Allow-Method", "*"}};
    return reply;
}

// Any path other than "/pdf" is given the TIFF type here, so an unknown path still gets one.
const char* contentTypeOf(const std::string& path)
{
    return path == "/pdf" ? "application/pdf" : "application/tiff";
}

} // namespace

DocumentReply documentResponse(const std::vector<PagePtr>& pages, const std::string& path)
{
    DocumentReply reply = headersFor(pages);
    // Status stays 200, with an empty body and no content type.
    if (pages.empty())
        return reply;
    if (path == "/pdf") {
        reply.body = writePdfDocument(pages);
        reply.contentType = "application/pdf";
    } else if (path == "/tiff") {
        reply.body = writeTiffDocument(pages);
        reply.contentType = "application/tiff";
    }
    return reply;
}

DocumentReply documentFileResponse(const std::vector<PagePtr>& pages, const std::string& path,
                                   const std::string& filePath)
{
    if (filePath.empty())
        return documentResponse(pages, path);   // nowhere to put a file: in memory
    DocumentReply reply = headersFor(pages);
    if (pages.empty() || (path != "/pdf" && path != "/tiff")) {
        std::remove(filePath.c_str());   // made empty for this answer, which has no document
        return reply;
    }
    if (path == "/pdf") {
        writePdfDocumentFile(pages, filePath);
        reply.bodyFile = filePath;
        reply.contentType = "application/pdf";
    } else if (path == "/tiff") {
        writeTiffDocumentFile(pages, filePath);
        reply.bodyFile = filePath;
        reply.contentType = "application/tiff";
    }
    return reply;
}

DocumentReply writtenDocumentResponse(const std::string& path, const std::string& filePath)
{
    // headersFor only checks whether the list is empty, so a list holding one null entry yields
    // the headers without reading any page.
    DocumentReply reply = headersFor({nullptr});   // a list that is not empty
    reply.contentType = contentTypeOf(path);
    reply.bodyFile = filePath;
    return reply;
}

} // namespace tavimo
