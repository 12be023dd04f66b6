#pragma once
// The scanning session's uploads: all pages as a PDF or TIFF document or one page as a JPEG by
// HTTP, all pages as a PDF by FTP.
//
// Each call starts on the GUI thread, which does what touches the page list (output settings,
// selection) and takes a snapshot of the pages; the document is written and sent on a worker
// thread, and done is called back on the GUI thread with the result. One transfer at a time:
// the caller waits for done before starting the next (the dispatcher's order does that).
// The document client keeps its connection and cookies between document uploads for the run.
//
// done gets std::nullopt when the upload failed before anything was sent (the document or the
// JPEG file could not be written); the caller then answers nothing.

#include "platform/net/CurlClient.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavimo {

class PageDocument;

class Uploads : public QObject {
    Q_OBJECT
public:
    using TextDone = std::function<void(std::optional<std::string>)>;
    using TruthDone = std::function<void(bool)>;

    explicit Uploads(PageDocument& document, QObject* parent = nullptr);
    // Stops a running transfer and waits for its worker.
    ~Uploads() override;

    // "host:port" of servers whose certificates are not verified; asked before each upload.
    void setUnverifiedHosts(std::function<std::vector<std::string>()> hosts) { m_unverifiedHosts = std::move(hosts); }

    void uploadAllAsPdf(const std::string& url, const std::string& id, const std::string& desc, TextDone done);
    void uploadAllAsTiff(const std::string& url, const std::string& id, const std::string& desc, TextDone done);
    // extension ".pdf" or ".tif"; contentType is not sent (the file part is always
    // application/octet-stream).
    void uploadDocument(const std::string& url, const std::string& id, const std::string& desc,
                        const std::string& extension, const std::string& contentType, TextDone done);
    void uploadJpgByIndex(const std::string& url, const std::string& id, std::int64_t index, const std::string& desc,
                          TextDone done);
    void ftpUploadAllAsPdf(const std::string& serverIp, std::int64_t port, const std::string& username,
                           const std::string& password, const std::string& serverPath, const std::string& filename,
                           TruthDone done);

    bool isBusy() const { return m_worker.joinable(); }

private:
    // Runs work on the worker, then finish(result) on the GUI thread.
    template <typename Result>
    void run(std::function<Result()> work, std::function<void(Result)> finish);
    std::vector<std::string> unverifiedHosts() const;
    net::CurlOptions clientOptions() const;

    PageDocument& m_document;
    std::function<std::vector<std::string>()> m_unverifiedHosts;
    std::unique_ptr<net::CurlClient> m_documentClient;
    std::thread m_worker;
    std::atomic<bool> m_stopping{false};
};

} // namespace tavimo
