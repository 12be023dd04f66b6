/*
 * Keeps a hard-linked copy of the last "/tiff" document built, together with weak references to
 * the pages it was made from. When a later request has the same pages in the same order, it is
 * served by linking a new name to that copy instead of building again. followChanges makes any
 * list change drop the copy and bump a generation number. m_buildMutex lets only one build run at
 * a time, while m_mutex guards the kept state and the counters.
 */
#include "protocol/KeptDocument.h"

#include "protocol/ProtocolLog.h"
#include "session/PageList.h"

#include <cstdio>

#include <unistd.h>

namespace tavimo {
namespace {

// Only requests for this path are ever served from or stored as the kept file.
const char* const kTiff = "/tiff";

} // namespace

KeptDocument::KeptDocument(std::string folder) : m_folder(std::move(folder)) {}

// Destroying the object removes the kept file's name from disk.
KeptDocument::~KeptDocument()
{
    std::lock_guard lock(m_mutex);
    dropKept();
}

bool KeptDocument::matches(const std::vector<PagePtr>& pages) const
{
    // With no kept file, or with a different page count, nothing can match.
    if (m_kept.empty() || pages.size() != m_pages.size())
        return false;
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (m_pages[i].lock() != pages[i])   // an expired page locks to null, never equal
            return false;
    return true;
}

void KeptDocument::dropKept()
{
    // Only the kept name is removed; a name already given to an answer stays until the server
    // removes it.
    if (!m_kept.empty())
        std::remove(m_kept.c_str());
    m_kept.clear();
    m_pages.clear();
}

DocumentReply KeptDocument::respond(const std::vector<PagePtr>& pages, const std::string& path,
                                    const std::string& filePath)
{
    // An empty folder, any other path, no pages or no answer file all build normally and keep
    // nothing.
    if (m_folder.empty() || path != kTiff || pages.empty() || filePath.empty())
        return documentFileResponse(pages, path, filePath);

    // Only one build runs at a time, so a second request for the same list waits and is then
    // served by a link.
    std::lock_guard build(m_buildMutex);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (matches(pages)) {
            // The answer's file is a second name of the kept one; the server removes that name
            // when it has sent it, the kept name stays.
            std::remove(filePath.c_str());
            // If the link fails, the code falls through and builds the document anew.
            if (::link(m_kept.c_str(), filePath.c_str()) == 0) {
                ++m_reuses;
                qCDebug(lcProtocol) << "tiff document served from the kept file" << m_kept.c_str();
                return writtenDocumentResponse(path, filePath);
            }
        }
        // The generation is read before the build, which runs without m_mutex, so that changes
        // made during the build can be detected.
        generation = m_generation;
    }
    DocumentReply reply = documentFileResponse(pages, path, filePath);
    std::lock_guard lock(m_mutex);
    ++m_builds;
    // If generation 4 was read and a page was inserted during the build, the generation is now 5:
    // the reply is sent but the file is not kept.
    if (generation != m_generation || reply.bodyFile.empty())
        return reply;   // the list changed meanwhile: sent, not kept
    const std::string kept = m_folder + "/document-" + std::to_string(++m_number) + ".tiff";
    // The new link is made before the old copy is dropped, so a failed link leaves the previous
    // kept file in place.
    if (::link(reply.bodyFile.c_str(), kept.c_str()) != 0)
        return reply;
    dropKept();
    m_kept = kept;
    m_pages.assign(pages.begin(), pages.end());
    return reply;
}

void KeptDocument::invalidate()
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    dropKept();
}

void KeptDocument::followChanges(PageList& list)
{
    // m_followed is the connections' context object, so they end when it is destroyed.
    const auto forget = [this] { invalidate(); };
    QObject::connect(&list, &PageList::inserted, &m_followed, forget);
    QObject::connect(&list, &PageList::removed, &m_followed, forget);
    QObject::connect(&list, &PageList::replaced, &m_followed, forget);
    QObject::connect(&list, &PageList::moved, &m_followed, forget);
    QObject::connect(&list, &PageList::cleared, &m_followed, forget);
}

std::uint64_t KeptDocument::builds() const
{
    std::lock_guard lock(m_mutex);
    return m_builds;
}

std::uint64_t KeptDocument::reuses() const
{
    std::lock_guard lock(m_mutex);
    return m_reuses;
}

std::string KeptDocument::keptPath() const
{
    std::lock_guard lock(m_mutex);
    return m_kept;
}

} // namespace tavimo
