#include "protocol/DocumentEndpoint.h"

#include "output/PdfWriter.h"
#include "output/TiffWriter.h"

namespace tavimo {

DocumentReply documentResponse(const std::vector<PagePtr>& pages, const std::string& path)
{
    DocumentReply reply;
    if (pages.empty())
        return reply;
    reply.headers = {{"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Allow-Headers", "*"},
                     {"Access-Control-Allow-Method", "*"}};
    if (path == "/pdf") {
        reply.body = writePdfDocument(pages);
        reply.contentType = "application/pdf";
    } else if (path == "/tiff") {
        reply.body = writeTiffDocument(pages);
        reply.contentType = "application/tiff";
    }
    return reply;
}

} // namespace tavimo
