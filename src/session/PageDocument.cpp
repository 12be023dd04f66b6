#include "session/PageDocument.h"

#include "output/Base64.h"
#include "output/JpegForm.h"
#include "output/PagePipeline.h"
#include "platform/net/DocumentDownloader.h"
#include "session/DownloadPace.h"
#include "session/PageEditor.h"
#include "session/PageList.h"
#include "session/SessionLog.h"

#include <QCoreApplication>

#include <chrono>
#include <stdexcept>

namespace tavimo {

namespace {
// The notice keeps the translation context it had when the session encoded the pages.
QString busyEncoding() { return QCoreApplication::translate("ScanSession", "数据格式转换中,请等待......"); }
} // namespace

PageDocument::PageDocument(QObject* parent)
    : QObject(parent), m_pages(new PageList(this)), m_editor(new PageEditor(*m_pages, this))
{
    m_fileWork.setMaxThreadCount(2);
    // Certificates always verified; the service gives the trust file's exceptions.
    setDownloader(downloaderWith({}));
}

PageDocument::~PageDocument() { finishFileWork(); }

void PageDocument::finishFileWork()
{
    // Downloads stop at their next bytes; file work ends before the pages go.
    m_closing->store(true);
    m_fileWork.waitForDone();
}

PageDocument::Downloader PageDocument::downloaderWith(std::function<std::vector<std::string>()> unverifiedHosts)
{
    auto client = std::make_shared<net::DocumentDownloader>(std::move(unverifiedHosts));
    return [client](const std::string& url, const std::string& path,
                    const std::function<bool(qint64, qint64)>& progress) {
        // A download that trickles is given up (uploads keep their own time limits).
        DownloadPace pace;
        const auto start = std::chrono::steady_clock::now();
        return client->download(url, path, [&progress, &pace, start](std::int64_t done, std::int64_t total) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (!pace.keepsPace(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), done))
                return false;
            return progress(qint64(done), qint64(total));
        });
    };
}

void PageDocument::selectPage(int index)
{
    m_pages->setSelected(index);
    emit showPage(m_pages->selected());
}

void PageDocument::announceCount() { emit countChanged(m_pages->count()); }

void PageDocument::applyPageOutputSettings()
{
    m_pages->setOutputForAll(OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw});
}

std::string PageDocument::encodePageBase64(int pageNumber)
{
    if (pageNumber < 0 || m_pages->count() == 0 || pageNumber > m_pages->count() || !m_hasResults)
        return {};
    emit busy(busyEncoding(), false);
    std::string text;
    try {
        // Page number 0 names no page: at(-1) gives nothing and the result stays empty.
        const PagePtr page = m_pages->at(pageNumber - 1);
        if (!page)
            throw std::runtime_error("no such page");
        // The page's JPEG form is made once and kept with its bitmap.
        text = base64Lines(*pageJpegForm(*page));
    } catch (...) {
        logFailure("encoding a page");
        text.clear();
    }
    emit idle();
    return text;
}

std::vector<std::string> PageDocument::encodeAllPagesBase64()
{
    const int count = m_pages->count();
    if (!m_hasResults)
        return std::vector<std::string>(std::size_t(count));
    emit busy(busyEncoding(), false);
    std::vector<std::string> texts = encodePagesBase64(m_pages->snapshot());   // never throws
    emit idle();
    return texts;
}

void PageDocument::clearAll()
{
    emit aboutToClear();
    if (m_pages->count() > 0)
        m_pages->clear();
    m_hasResults = false;
    emit countChanged(0);
}

void PageDocument::removePage(int index)
{
    const bool shown = index >= 0 && index == m_pages->selected();
    m_pages->remove(index);
    // The viewer must not go on showing a page that is gone: an edit would be stored over
    // whichever page took its place.
    if (shown)
        emit showPage(m_pages->selected());
    emit countChanged(m_pages->count());
}

} // namespace tavimo
