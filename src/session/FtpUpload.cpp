#include "session/FtpUpload.h"

#include "output/PdfWriter.h"
#include "session/HttpUpload.h"
#include "session/SessionLog.h"

#include <cstdio>
#include <exception>

namespace tavimo {

bool storePdfDocument(const std::vector<PagePtr>& pages, net::FtpStoreRequest request)
{
    std::string path;
    bool stored = false;
    try {
        path = makeTempFileName(".pdf");
        writePdfDocumentFile(pages, path);
        request.body = {net::BodyPiece::file(path)};
        const net::FtpStoreResult result = net::ftpStore(request);
        stored = result.stored;
        if (!stored)
            qCDebug(lcSession) << "FTP upload failed:" << result.error.c_str();
    } catch (const std::exception& e) {
        qCDebug(lcSession) << "FTP upload failed:" << e.what();
    }
    if (!path.empty())
        std::remove(path.c_str());
    return stored;
}

} // namespace tavimo
