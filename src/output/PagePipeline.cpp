#include "output/PagePipeline.h"

#include "output/Base64.h"
#include "output/JpegForm.h"
#include "output/OutputLog.h"
#include "output/ParallelWork.h"
#include "output/PdfForm.h"
#include "page/BackgroundPriority.h"

#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace tavimo {

Q_LOGGING_CATEGORY(lcOutput, "tavimo.output", QtInfoMsg)

namespace {

// Destroyed at exit after waiting for the pages it still has (it was made after the page
// store, so it goes before it).
QThreadPool& pool()
{
    static QThreadPool instance;
    static const bool configured = [] {
        instance.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return true;
    }();
    Q_UNUSED(configured);
    return instance;
}

void prepareNow(const Page& page)
{
    lowerThisThreadPriority(); // the pool's threads do nothing but this
    try {
        pageJpegForm(page);    // the push needs it first
        page.thumbnail();
        pagePdfJpegForm(page);
    } catch (const std::exception& e) {
        // The forms are made again (and fail visibly) where they are needed.
        qCWarning(lcOutput) << "preparing a page failed:" << e.what();
    }
}

} // namespace

void PagePipeline::prepare(const PagePtr& page)
{
    if (!page)
        return;
    std::weak_ptr<const Page> weak = page;
    pool().start([weak] {
        if (PagePtr p = weak.lock())
            prepareNow(*p);
    });
}

void PagePipeline::prepareThumbnail(const PagePtr& page, QObject* context, std::function<void()> done)
{
    if (!page)
        return;
    std::weak_ptr<const Page> weak = page;
    QPointer<QObject> target(context);
    pool().start([weak, target, done = std::move(done)] {
        PagePtr p = weak.lock();
        if (!p)
            return;
        try {
            p->thumbnail();
        } catch (const std::exception& e) {
            qCWarning(lcOutput) << "making a thumbnail failed:" << e.what();
            return;
        }
        if (target)
            QMetaObject::invokeMethod(target, done, Qt::QueuedConnection);
    });
}

void PagePipeline::waitForDone()
{
    pool().waitForDone();
}

std::vector<std::string> encodePagesBase64(const std::vector<PagePtr>& pages)
{
    return parallelMap<std::string>(pages.size(), [&pages](std::size_t i) {
        try {
            if (!pages[i])
                return std::string();
            return base64Lines(*pageJpegForm(*pages[i]));
        } catch (const std::exception& e) {
            qCWarning(lcOutput) << "page" << i << "has no JPEG form:" << e.what();
            return std::string();
        }
    });
}

} // namespace tavimo
