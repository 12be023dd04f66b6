#include "output/PagePipeline.h"

#include "output/Base64.h"
#include "output/JpegForm.h"
#include "output/OutputLog.h"
#include "output/ParallelWork.h"
#include "output/PdfForm.h"
#include "page/BackgroundPriority.h"
#include "page/PageText.h"
#include "page/ThreadName.h"

#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace tavimo {

Q_LOGGING_CATEGORY(lcOutput, "tavimo.output", QtInfoMsg)

namespace {

// Two pools. The push of a page waits for its JPEG form alone: one thread, barely nicer than
// the window, makes those in page order and competes only with the device and the window for a
// core. Everything else (PDF forms, thumbnails) waits on threads nicer still, as does the page
// store's writer, and takes the cycles left over.
//
// Both are destroyed at exit after waiting for the pages they still have (they were made after
// the page store, so they go before it). A JPEG task hands its page on to the other pool, so
// that one is made first and goes last.
class Pool : public QThreadPool {
public:
    explicit Pool(int threads) { setMaxThreadCount(threads); }
};

QThreadPool& pool()
{
    static Pool instance(std::max(2, QThread::idealThreadCount()));
    return instance;
}

QThreadPool& pushFormPool()
{
    pool();
    static Pool instance(1);
    return instance;
}

// What each task of a pool does first: its thread's name, and its priority (lowered once).
void onJpegThread()
{
    nameThisThread("tavimo-jpeg");
    lowerThisThreadPriority(Niceness::Little);
}

void onFormsThread()
{
    nameThisThread("tavimo-forms");
    lowerThisThreadPriority(Niceness::More);
}

template <class Make>
void makeForms(const std::weak_ptr<const Page>& weak, Make make)
{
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
    pushFormPool().start([weak] {
        onJpegThread();
        makeForms(weak, [](const Page& p) { pageJpegForm(p); });
        // The page's other forms start once its push has what it needs: they would only slow
        // that encode down, while they can overlap the next page's.
        pool().start([weak] {
            onFormsThread();
            makeForms(weak, [](const Page& p) {
                p.thumbnail();
                pagePdfJpegForm(p);
            });
        });
    });
}

void PagePipeline::prepareText(const PagePtr& page, const std::string& languages)
{
    if (!page)
        return;
    std::weak_ptr<const Page> weak = page;
    // Through the JPEG thread first, so that the text of a page starts after the page's JPEG
    // form (and those of the pages before it) and never slows a push down.
    pushFormPool().start([weak, languages] {
        pool().start([weak, languages] {
            onFormsThread();
            makeForms(weak, [&languages](const Page& p) { pageText(p, languages); });
        });
    });
}

void PagePipeline::afterForms(const PagePtr& page, QObject* context, Work work)
{
    if (!page)
        return;
    std::weak_ptr<const Page> weak = page;
    QPointer<QObject> target(context);
    pushFormPool().start([weak, target, work = std::move(work)] {
        pool().start([weak, target, work] {
            onFormsThread();
            const PagePtr p = weak.lock();
            if (!p)
                return;
            std::function<void()> then;
            try {
                then = work(p);
            } catch (const std::exception& e) {
                qCWarning(lcOutput) << "processing a page failed:" << e.what();
                return;
            }
            if (then && target)
                QMetaObject::invokeMethod(target, then, Qt::QueuedConnection);
        });
    });
}

void PagePipeline::recognize(const PagePtr& page, const std::string& languages, QObject* context, TextDone done)
{
    QPointer<QObject> target(context);
    pool().start([page, languages, target, done = std::move(done)] {
        onFormsThread();
        std::shared_ptr<const PageText> text;
        std::string error;
        try {
            text = pageText(*page, languages);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (target)
            QMetaObject::invokeMethod(target, [text, error, done] { done(text, error); }, Qt::QueuedConnection);
    });
}

void PagePipeline::runInPageOrder(std::function<void()> work)
{
    pushFormPool().start([work = std::move(work)] {
        onJpegThread();
        work();
    });
}

void PagePipeline::prepareThumbnail(const PagePtr& page, QObject* context, std::function<void()> done)
{
    if (!page)
        return;
    std::weak_ptr<const Page> weak = page;
    QPointer<QObject> target(context);
    pool().start([weak, target, done = std::move(done)] {
        onFormsThread();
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
    pushFormPool().waitForDone();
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
