#pragma once
// The "/tiff" document kept on disk between requests. Building it costs seconds for a long
// list (the LZW strips of every page), so the finished file stays in a folder of ours (the run
// folder) as document-<n>.tiff until the page list changes, and a repeat request of the same
// pages is answered with a hard link to it: no page is read and nothing is encoded again.
//
// A kept document matches a request when the request's snapshot holds the very same Page
// objects in the same order (pages are immutable: an edit, a new output setting or a new page
// makes a new Page, so the same objects give the same document). Weak pointers remember them,
// so the kept document holds no page alive. Besides, invalidate() (hooked to the page list's
// change signals through followChanges) removes the file at once so it takes no disk once it can no longer be served;
// a document that was being built while the list changed is sent but not kept.
//
// Thread-safe: respond() runs on the HTTP worker, invalidate() on the GUI thread and never
// waits for a build. Other paths ("/pdf", anything else) are answered by documentFileResponse.

#include "protocol/DocumentEndpoint.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavimo {

class PageList;

class KeptDocument {
public:
    // folder: where the kept file goes; empty keeps nothing (every request builds).
    explicit KeptDocument(std::string folder);
    ~KeptDocument();   // removes the kept file
    KeptDocument(const KeptDocument&) = delete;
    KeptDocument& operator=(const KeptDocument&) = delete;

    // Like documentFileResponse(pages, path, filePath); for "/tiff" the file at filePath is the
    // kept document (a second name of it) when the pages are those it was built from.
    DocumentReply respond(const std::vector<PagePtr>& pages, const std::string& path, const std::string& filePath);

    // Forgets the kept document and removes its file.
    void invalidate();
    // Calls invalidate() on every change of the list (added, removed, replaced, moved, cleared)
    // for as long as this object lives.
    void followChanges(PageList& list);

    // How many "/tiff" documents were built, and how many answers came from a kept file.
    std::uint64_t builds() const;
    std::uint64_t reuses() const;
    // The kept file's path, empty when none is kept.
    std::string keptPath() const;

private:
    bool matches(const std::vector<PagePtr>& pages) const;   // m_mutex held
    void dropKept();                                          // m_mutex held

    const std::string m_folder;
    QObject m_followed;   // the context of the list connections: they end with this object
    std::mutex m_buildMutex;   // one "/tiff" build at a time: a repeat waits and gets the file
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<const Page>> m_pages;
    std::string m_kept;
    std::uint64_t m_generation = 0;
    std::uint64_t m_number = 0;
    std::uint64_t m_builds = 0;
    std::uint64_t m_reuses = 0;
};

} // namespace tavimo
