/*
 * Runs the session's HTTP and FTP uploads. Each public call does its page-list work on the GUI
 * thread and captures a snapshot or page, then hands a job to run(). run() starts the single
 * worker thread and posts the job's result back to this object's thread through a queued
 * invokeMethod, where done is called. m_stopping is shared by every client's progress callback and
 * the FTP request, so setting it lets running transfers see the stop.
 */
#include "session/Uploads.h"

#include "session/FtpUpload.h"
#include "session/HttpUpload.h"
#include "session/PageList.h"
#include "session/PageDocument.h"
#include "session/SessionLog.h"

#include <QMetaObject>

#include <exception>

namespace tavimo {

Uploads::Uploads(PageDocument& document, QObject* parent) : QObject(parent), m_document(document) {}

Uploads::~Uploads()
{
    // Set first, so the progress callbacks and the FTP request see the stop before the document
    // client is cancelled and the join blocks on the worker.
    m_stopping = true;
    if (m_documentClient)
        m_documentClient->cancel();
    // The queued finisher may already have joined the worker, which leaves it not joinable.
    if (m_worker.joinable())
        m_worker.join();
}

std::vector<std::string> Uploads::unverifiedHosts() const
{
    return m_unverifiedHosts ? m_unverifiedHosts() : std::vector<std::string>{};
}

net::CurlOptions Uploads::clientOptions() const
{
    net::CurlOptions options = uploadClientOptions(unverifiedHosts());
    // Captures a pointer to the atomic rather than the object; the callback keeps answering true
    // until m_stopping turns true.
    const std::atomic<bool>* stopping = &m_stopping;
    options.progress = [stopping](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return !*stopping; };
    return options;
}

template <typename Result>
void Uploads::run(std::function<Result()> work, std::function<void(Result)> finish)
{
    if (m_worker.joinable())
        m_worker.join();   // the previous transfer's worker has posted its result already
    m_worker = std::thread([this, work = std::move(work), finish = std::move(finish)]() mutable {
        Result result = work();
        QMetaObject::invokeMethod(
            this,
            [this, finish = std::move(finish), result = std::move(result)]() mutable {
                // Joined here, once the worker has posted, so isBusy() is already false when
                // finish runs and done may start the next transfer.
                if (m_worker.joinable())
                    m_worker.join();
                finish(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void Uploads::uploadAllAsPdf(const std::string& url, const std::string& id, const std::string& desc, TextDone done)
{
    uploadDocument(url, id, desc, ".pdf", "application/pdf", std::move(done));
}

void Uploads::uploadAllAsTiff(const std::string& url, const std::string& id, const std::string& desc, TextDone done)
{
    uploadDocument(url, id, desc, ".tif", "image/tiff", std::move(done));
}

void Uploads::uploadDocument(const std::string& url, const std::string& id, const std::string& desc,
                             const std::string& extension, const std::string& /*contentType*/, TextDone done)
{
    PageList& pages = m_document.pages();
    // With no pages, done gets an empty string at once on the calling thread and no worker starts.
    if (pages.count() == 0) {
        done(std::string());
        return;
    }
    // Runs on the GUI thread before pages.snapshot() is taken in the run call below.
    m_document.applyPageOutputSettings();
    pages.setSelected(0);   // the mark only: the viewer keeps its page
    // The first document upload creates the client with cookies kept; later ones reuse it, so its
    // connection and cookies carry over between document uploads.
    if (!m_documentClient) {
        net::CurlOptions options = clientOptions();
        options.keepCookies = true;
        m_documentClient = std::make_unique<net::CurlClient>(std::move(options));
    } else {
        // Fresh options would reset keepCookies, so its current value is saved and put back after
        // the new host list and progress callback replace the old options.
        const bool keep = m_documentClient->options().keepCookies;
        m_documentClient->options() = clientOptions();   // the trust file may have changed
        m_documentClient->options().keepCookies = keep;
    }
    // The raw pointer stays valid for the job because the destructor cancels and joins the worker
    // before m_documentClient is destroyed.
    net::CurlClient* client = m_documentClient.get();
    run<std::optional<std::string>>(
        [client, snapshot = pages.snapshot(), url, id, desc, extension]() -> std::optional<std::string> {
            try {
                return postDocument(*client, snapshot, url, id, desc, extension);
            } catch (...) {
                logFailure("document upload before sending");
            }
            return std::nullopt;
        },
        std::move(done));
}

void Uploads::uploadJpgByIndex(const std::string& url, const std::string& id, std::int64_t index,
                               const std::string& desc, TextDone done)
{
    PageList& pages = m_document.pages();
    const int count = pages.count();
    if (count == 0) {
        done(std::string());
        return;
    }
    // With 3 pages, an index of -1 or 3 answers kIndexOutOfRange and 0 to 2 go on; an empty list
    // has already answered with an empty string.
    if (index < 0 || index >= count) {
        done(std::string(kIndexOutOfRange));
        return;
    }
    // The check above keeps index within [0, count), so it fits in an int.
    const int position = int(index);
    m_document.selectPage(position);   // as when the user selects it
    run<std::optional<std::string>>(
        [page = pages.at(position), count, position, url, id, desc,
         options = clientOptions()]() -> std::optional<std::string> {
            try {
                return postJpeg(page, count, position, url, id, desc, options);
            } catch (...) {
                logFailure("JPEG upload before sending");
            }
            return std::nullopt;
        },
        std::move(done));
}

void Uploads::ftpUploadAllAsPdf(const std::string& serverIp, std::int64_t port, const std::string& username,
                                const std::string& password, const std::string& serverPath,
                                const std::string& filename, TruthDone done)
{
    net::FtpStoreRequest request;
    request.host = serverIp;
    request.port = port;
    request.user = username;
    request.password = password;
    request.folder = serverPath;
    request.fileName = filename;
    // The FTP transfer gets the same stop flag that the destructor sets.
    request.cancelled = &m_stopping;
    // The lambda is mutable so the captured request can be moved into storePdfDocument.
    run<bool>([snapshot = m_document.pages().snapshot(), request = std::move(request)]() mutable {
        return storePdfDocument(snapshot, std::move(request));
    }, std::move(done));
}

} // namespace tavimo
