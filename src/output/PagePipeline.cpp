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

// A page's JPEG form goes before the slower forms of earlier pages: the push waits for it.
constexpr int kPushFormPriority = 1;
constexpr int kOtherFormsPriority = 0;

template <class Make>
void makeForms(const std::weak_ptr<const Page>& weak, Make make)
{
    lowerThisThreadPriority(); // the pool's threads do nothing but page forms
    const PagePtr page = weak.lock();
    if (!page)
        return;
    try {
        make(*page);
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
    pool().start([weak] { makeForms(weak, [](const Page& p) { pageJpegForm(p); }); }, kPushFormPriority);
    pool().start(
        [weak] {
            makeForms(weak, [](const Page& p) {
                p.thumbnail();
                pagePdfJpegForm(p);
            });
        },
        kOtherFormsPriority);
}

void PagePipeline::prepareThumbnail(const PagePtr& page, QObject* context, std::function<void()> done)
{
    if (!page)
        return;
    std::weak_ptr<const Page> weak = page;
    QPointer<QObject> target(context);
    pool().start([weak, target, done = std::move(done)] {
        lowerThisThreadPriority();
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
