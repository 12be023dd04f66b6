/*
 * Writes the pages to a temporary PDF, makes that file the request body, stores it over FTP and
 * then deletes the file whatever happened.
 */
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
        // Only the first 255 characters of the host go to the log.
        if (!stored)
            qCWarning(lcSession).noquote() << "FTP upload failed:" << QString::fromStdString(result.error)
                                           << "- server" << QString::fromStdString(request.host).left(255)
                                           << "port" << request.port;
    } catch (const std::exception& e) {
        qCWarning(lcSession) << "FTP upload failed:" << e.what();
    }
    // The path stays empty when makeTempFileName throws, so only a file that was created is
    // removed. A failed removal is ignored.
    if (!path.empty())
        std::remove(path.c_str());
    return stored;
}

} // namespace tavimo
