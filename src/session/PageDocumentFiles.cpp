// PageDocument: pages loaded from a URL or a local file, and all pages saved into one file.
// Downloads, file reads and writes run on the document's threads; the page list changes on the
// GUI thread only.
#include "session/PageDocument.h"

#include "output/DocumentSave.h"
#include "page/PageStore.h"
#include "session/PageList.h"
#include "session/SessionLog.h"

#include <QFile>
#include <QMetaObject>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

namespace tavimo {

namespace {

const QString kLoadingText = QStringLiteral("正在装载数据,请等待......");

// What a background step gives back: the pages, or the failure.
struct Loaded {
    bool ok = false;
    std::vector<PagePtr> pages;
    DocumentFormat document = DocumentFormat::None;
};

DocumentFormat formatOfReader(DocumentReader reader)
{
    return reader == DocumentReader::Pdf ? DocumentFormat::Pdf
           : reader == DocumentReader::Tiff ? DocumentFormat::Tiff
                                            : DocumentFormat::None;
}

// Only http and https: a page must not have the service read local files (file:) or reach
// anything else on its behalf.
bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

// Reads a local file on a worker: a document as its pages, else an image as one page or, with
// allFrames, as a page per frame.
Loaded readLocalFile(const QString& path, DocumentFormat format, bool allFrames)
{
    Loaded result;
    try {
        if (format != DocumentFormat::None) {
            result.pages = readDocumentFile(path, format);
        } else if (allFrames) {
            for (QImage& frame : readImageFrames(path))
                result.pages.push_back(pageFromImage(std::move(frame)));
        } else {
            result.pages.push_back(pageFromImage(readImageFile(path)));
        }
        result.document = format;
        result.ok = true;
    } catch (...) {
        logFailure("loading a file");
        result.pages.clear();
    }
    return result;
}

} // namespace

template <class Result>
void PageDocument::inBackground(std::function<Result()> work, std::function<void(Result)> then)
{
    m_fileWork.start([this, work = std::move(work), then = std::move(then)]() mutable {
        auto result = std::make_shared<Result>(work());
        // Dropped unread if the document is destroyed first (it waits for this thread).
        QMetaObject::invokeMethod(
            this, [then = std::move(then), result] { then(std::move(*result)); }, Qt::QueuedConnection);
    });
}

void PageDocument::setDownloader(Downloader downloader) { m_downloader = std::move(downloader); }

int PageDocument::insertPosition() const
{
    const int selected = m_pages->selected();
    return selected >= 0 ? selected : m_pages->count();
}

void PageDocument::insertPages(int at, std::vector<PagePtr> pages)
{
    for (PagePtr& page : pages)
        m_pages->insert(at++, std::move(page));
}

// ---- From a URL ----

void PageDocument::loadPagesFromUrl(const QString& url, std::function<void(bool)> done)
{
    emit busy(kLoadingText, false);
    m_pages->clear();
    emit showPage(-1);

    const std::string address = url.toStdString();
    const DocumentReader reader = readerForUrl(address);
    const bool allowed = isWebAddress(url);
    const Downloader download = m_downloader;
    const std::shared_ptr<PageStore> store = PageStore::shared();
    const QString file = store->temporaryFilePath(QStringLiteral(".download"));
    const std::shared_ptr<std::atomic<bool>> closing = m_closing;
    emit downloadBegin(0);

    inBackground<Loaded>(
        [this, address, reader, allowed, download, file, closing] {
            Loaded result;
            const std::string path = QFile::encodeName(file).toStdString();
            try {
                if (!allowed)
                    throw std::runtime_error("only http and https addresses are fetched");
                if (!download || file.isEmpty())
                    throw std::runtime_error("no download client");
                // The bar moves in steps of a hundredth (at least 64 KiB): no flood of events.
                qint64 lastTotal = -1, lastShown = -1;
                const bool fetched = download(address, path, [&](qint64 now, qint64 total) {
                    if (total != lastTotal) {
                        lastTotal = total;
                        lastShown = -1;
                        QMetaObject::invokeMethod(this, [this, total] { emit downloadBegin(total); }, Qt::QueuedConnection);
                    }
                    if (lastShown < 0 || now - lastShown >= std::max<qint64>(total / 100, 64 * 1024) || now == total) {
                        lastShown = now;
                        QMetaObject::invokeMethod(this, [this, now] { emit downloadProgress(now); }, Qt::QueuedConnection);
                    }
                    return !closing->load();
                });
                if (!fetched)
                    throw std::runtime_error("the download failed");
                // Within the bounds for data from elsewhere: plain image formats, a pixel budget.
                result.pages = readDocumentFile(file, reader, ReadLimits::download());
                result.document = formatOfReader(reader);
                result.ok = true;
            } catch (...) {
                logFailure("loading from the URL");
                result.pages.clear();
            }
            QFile::remove(file);
            return result;
        },
        [this, done = std::move(done)](Loaded loaded) {
            emit downloadEnd();
            if (loaded.ok) {
                if (loaded.document != DocumentFormat::None)
                    m_lastDocumentRead = loaded.document;
                insertPages(m_pages->count(), std::move(loaded.pages));
                if (m_pages->count() > 0) {
                    m_pages->setSelected(0);
                    emit showPage(0);
                    emit pagesLoadedFromUrl();
                    m_hasResults = true;
                }
            }
            emit idle();
            emit countChanged(m_pages->count());
            if (done)
                done(loaded.ok);
        });
}

// ---- From local files ----

void PageDocument::loadPagesFromFiles(const QString& path, std::function<void(bool)> done)
{
    emit busy(kLoadingText, false);
    const DocumentFormat format = documentFormatOfPath(path);
    inBackground<Loaded>(
        [path, format] { return readLocalFile(path, format, false); },
        [this, path, done = std::move(done)](Loaded loaded) {
            emit idle();
            if (!loaded.ok) {
                emit loadFailed(path);
                if (done)
                    done(false);
                return;
            }
            if (loaded.document != DocumentFormat::None) {
                m_lastDocumentRead = loaded.document;
                insertPages(insertPosition(), std::move(loaded.pages));
            } else {
                // A single image: before the selected page in insert mode, else last; it is the
                // page the viewer shows from now on.
                const int at = m_insertMode && m_pages->selected() >= 0 ? m_pages->selected() : m_pages->count();
                m_pages->insert(at, std::move(loaded.pages.front()));
                m_pages->setSelected(at);
                emit showPage(at);
            }
            m_hasResults = true;
            emit countChanged(m_pages->count());
            applyPageOutputSettings();
            if (done)
                done(true);
        });
}

void PageDocument::loadFileIntoList(const QString& path, std::function<void(bool)> done)
{
    const DocumentFormat format = documentFormatOfPath(path);
    inBackground<Loaded>(
        [path, format] { return readLocalFile(path, format, true); },
        [this, done = std::move(done)](Loaded loaded) {
            if (loaded.ok) {
                const int at = insertPosition();
                if (loaded.document != DocumentFormat::None) {
                    m_lastDocumentRead = loaded.document;
                    insertPages(at, std::move(loaded.pages));
                } else if (m_pages->selected() >= 0) {
                    // Each frame at the selected position: they end up before the selected
                    // page, last frame first.
                    for (PagePtr& page : loaded.pages)
                        m_pages->insert(at, std::move(page));
                } else {
                    for (PagePtr& page : loaded.pages)
                        m_pages->append(std::move(page));
                }
                m_hasResults = true;
                emit countChanged(m_pages->count());
            }
            done(loaded.ok);
        });
}

// ---- Saving ----

void PageDocument::saveAllToFile(const QString& path, std::function<void(bool)> done)
{
    std::vector<PagePtr> pages = m_pages->snapshot();
    const DocumentFormat last = m_lastDocumentRead;
    inBackground<bool>([pages = std::move(pages), path, last] { return saveDocumentFile(pages, path, last); },
                       [done = std::move(done)](bool ok) {
                           if (done)
                               done(ok);
                       });
}

} // namespace tavimo
