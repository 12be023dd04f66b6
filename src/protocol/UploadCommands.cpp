/*
 * Registers the upload commands, all asynchronous and all run by one Uploads object made here over
 * the session's document. Each handler reads its request members, starts the transfer and answers
 * from the Uploads callback. The URL uploads answer through answerWith, which sends only when a
 * result text came back. The FTP upload always answers, with a true or false status, and done runs
 * in every case.
 */
#include "protocol/UploadCommands.h"

#include "protocol/ValueReader.h"
#include "session/PageDocument.h"
#include "session/PageList.h"
#include "session/ScanSession.h"
#include "session/Uploads.h"
#include "trust/TrustStore.h"

#include <cmath>
#include <limits>
#include <memory>

namespace tavimo {

namespace {

// The real rule, then truncated toward zero (saturating where an int64 ends).
std::int64_t truncatedIndex(double value)
{
    // NaN has no integer value, so it becomes index 0.
    if (std::isnan(value))
        return 0;
    // Values of 2^63 and beyond saturate instead of overflowing the cast: 1e19 gives the int64
    // maximum, while -2.7 truncates to -2.
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(std::trunc(value));
}

// Answers with the reply once the text of the transfer is known; a failure before anything was
// sent (nullopt) answers nothing.
Uploads::TextDone answerWith(Dispatcher& d, ScanSession& session, std::shared_ptr<Reply> reply, ConnectionId from,
                             Dispatcher::Completion done, bool countAfter)
{
    // countAfter writes the page count at answer time; the JPEG command passes false because its
    // imageCount was written before the upload.
    return [&d, &session, reply = std::move(reply), from, done = std::move(done), countAfter](
               std::optional<std::string> text) {
        if (text) {
            if (countAfter)
                (*reply)["imageCount"] = session.pages().count();
            (*reply)["uploadResult"] = std::move(*text);
            d.sendReply(from, *reply);
        }
        // done() runs even when nothing is sent, so the command always ends.
        done();
    };
}

void documentCommand(Dispatcher& d, ScanSession& session, Uploads& uploads, const char* name, bool tiff)
{
    // The tiff flag, fixed at registration, picks the TIFF or the PDF form for the same request
    // members.
    d.addAsyncCommand(name, [&d, &session, &uploads, tiff](const nlohmann::json& request, Reply first, ConnectionId from,
                                                             Dispatcher::Completion done) {
        auto reply = std::make_shared<Reply>(std::move(first));
        const std::string url = readText(request, "url");
        const std::string id = readText(request, "id");
        const std::string desc = readText(request, "desc");
        auto answer = answerWith(d, session, reply, from, std::move(done), true);
        if (tiff)
            uploads.uploadAllAsTiff(url, id, desc, std::move(answer));
        else
            uploads.uploadAllAsPdf(url, id, desc, std::move(answer));
    });
}

} // namespace

void addUploadCommands(Dispatcher& d, ScanSession& session, TrustStore& trust)
{
    // Made once here; every command below reaches it through the same pointer.
    auto* uploads = new Uploads(session.document(), &session);
    // A function rather than a list, so each call reads the trust store as it then stands; trust
    // is captured by reference.
    uploads->setUnverifiedHosts([&trust] { return trust.unverifiedHostNames(); });

    documentCommand(d, session, *uploads, "uploadAllImageAsPdfToUrl", false);
    documentCommand(d, session, *uploads, "uploadAllImageAsTiffToUrl", true);
    d.addAsyncCommand("uploadJpgImageByIndex", [&d, &session, uploads](const nlohmann::json& request, Reply first,
                                                                     ConnectionId from, Dispatcher::Completion done) {
        auto reply = std::make_shared<Reply>(std::move(first));
        (*reply)["imageCount"] = session.pages().count();
        // Read as a real number and truncated, so 2.9 names page 2 and -0.5 names page 0.
        const std::int64_t index = truncatedIndex(readReal(request, "index"));
        (*reply)["imageIndex"] = index;
        const std::string url = readText(request, "url");
        const std::string id = readText(request, "id");
        const std::string desc = readText(request, "desc");
        uploads->uploadJpgByIndex(url, id, index, desc, answerWith(d, session, reply, from, std::move(done), false));
    });
    d.addAsyncCommand("ftpUploadAllImage", [&d, &session, uploads](const nlohmann::json& request, Reply first,
                                                                 ConnectionId from, Dispatcher::Completion done) {
        auto reply = std::make_shared<Reply>(std::move(first));
        (*reply)["imageCount"] = session.pages().count();
        const std::string serverIp = readText(request, "serverIp");
        const std::int64_t port = readInteger(request, "port");
        const std::string username = readText(request, "username");
        const std::string password = readText(request, "password");
        const std::string serverPath = readText(request, "serverPath");
        const std::string filename = readText(request, "filename");
        // Unlike the URL uploads, this answer is always sent, with ftpUploadStatus true only when
        // the file was stored.
        uploads->ftpUploadAllAsPdf(serverIp, port, username, password, serverPath, filename,
                                   [&d, reply, from, done = std::move(done)](bool stored) {
                                       (*reply)["ftpUploadStatus"] = stored;
                                       d.sendReply(from, *reply);
                                       done();
                                   });
    });
}

} // namespace tavimo
