#pragma once
// Getting pages ready for output while the scanner delivers the next one.
//
// prepare(page) queues the page on worker threads that make its JPEG form, its PDF form (Jpeg
// pages) and its thumbnail into the page's cache, so that the push, "getAllImage", the documents
// and the strip find them made. The JPEG form, which the push waits for, is made first, by a
// thread of its own barely nicer than the window, in page order; then the other forms, by a pool
// (one thread per core, at least two) nicer still. The workers hold the page only weakly: a page
// removed before its turn is skipped. Asking for a form while a worker is making it waits for
// that result (the cache never makes a form twice).
//
// encodePagesBase64(pages) gives the base64 text of each page's JPEG form in order, using the
// forms already made and making the missing ones on two threads.

#include "page/Page.h"
#include "page/PageText.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavimo {

class PagePipeline {
public:
    static void prepare(const PagePtr& page);
    // Recognises the page's text in languages on the pool, after the JPEG forms of the pages
    // prepared so far (the documents' text layer and "getImageText" then find it made).
    static void prepareText(const PagePtr& page, const std::string& languages);
    // The page's text in languages made (or waited for) on the pool; then done runs in context's
    // thread (if context still exists) with the text, or with nullptr and the reason.
    using TextDone = std::function<void(std::shared_ptr<const PageText> text, const std::string& error)>;
    static void recognize(const PagePtr& page, const std::string& languages, QObject* context, TextDone done);
    // Runs work on the pool after the JPEG forms of the pages prepared so far (if the page still
    // exists); what work returns, if anything, then runs in context's thread (if context still
    // exists). Failures of work are logged.
    using Work = std::function<std::function<void()>(const PagePtr& page)>;
    static void afterForms(const PagePtr& page, QObject* context, Work work);

    // Runs work on the thread that makes the pushes' forms, after everything queued there before
    // it: work queued in page order runs in page order, off the window's and the device's threads.
    static void runInPageOrder(std::function<void()> work);
    // Makes the page's thumbnail on the pool, then runs done in context's thread (if context
    // still exists).
    static void prepareThumbnail(const PagePtr& page, QObject* context, std::function<void()> done);
    // Waits until every page queued so far is prepared (for tests and benchmarks).
    static void waitForDone();
};

// A page whose form cannot be made gives an empty text (the failure is logged).
std::vector<std::string> encodePagesBase64(const std::vector<PagePtr>& pages);

} // namespace tavimo
