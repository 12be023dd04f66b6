/*
 * Registers synchronous commands that read or change the session's page list, fill the reply and
 * send it from inside the handler. Clients give 0-based indexes. pageNumber turns such an index
 * into the encoder's 1-based number, and the list is then indexed with that number minus one.
 * clearAll changes the list and sends nothing back.
 */
#include "protocol/ImageCommands.h"

#include "protocol/ValueReader.h"
#include "session/PageDocument.h"
#include "session/PageList.h"
#include "session/ScanSession.h"

#include <limits>

namespace tavimo {

namespace {

// Page numbers for the encoder are index + 1; an index that does not fit an int names no page.
int pageNumber(int64_t index)
{
    // Worked cases: index 0 gives page 1, index -1 gives 0, index -5 and any index of INT_MAX or
    // more give -1.
    if (index < -1 || index >= std::numeric_limits<int>::max())
        return -1;
    return int(index) + 1;
}

void writeAllPages(ScanSession& session, Reply& reply)
{
    const int count = session.pages().count();
    // An empty list leaves the reply without an "images" member, rather than with an empty array.
    if (count == 0)
        return;
    Reply images = Reply::array();
    for (std::string& text : session.document().encodeAllPagesBase64())
        images.push_back(std::move(text));
    reply["images"] = std::move(images);
}

} // namespace

void addImageCommands(Dispatcher& d, ScanSession& session)
{
    // The reply parameter is unused and no sendReply call is made, so this command has no answer.
    d.addCommand("clearAll", [&session](const nlohmann::json&, Reply&, ConnectionId) {
        session.document().clearAll();
    });
    d.addCommand("getImageCount", [&d, &session](const nlohmann::json&, Reply& reply, ConnectionId from) {
        reply["imageCount"] = session.pages().count();
        reply["currentSelected"] = session.pages().selected();
        d.sendReply(from, reply);
    });
    d.addCommand("getAllImage", [&d, &session](const nlohmann::json&, Reply& reply, ConnectionId from) {
        reply["imageCount"] = session.pages().count();
        reply["currentSelected"] = session.pages().selected();
        writeAllPages(session, reply);
        d.sendReply(from, reply);
    });
    d.addCommand("getImageById", [&d, &session](const nlohmann::json& request, Reply& reply, ConnectionId from) {
        reply["imageCount"] = session.pages().count();
        const int64_t index = readInteger(request, "index");
        // The index is echoed as the client sent it, even when it names no page.
        reply["imageIndex"] = index;
        reply["imageBase64"] = session.document().encodePageBase64(pageNumber(index));
        d.sendReply(from, reply);
    });
    d.addCommand("getImageSize", [&d, &session](const nlohmann::json& request, Reply& reply, ConnectionId from) {
        reply["imageCount"] = session.pages().count();
        const int64_t index = readInteger(request, "index");
        reply["imageIndex"] = index;
        // The index round-trips through pageNumber, so 3 becomes 4 and then 3; -1 becomes 0 and
        // then -1, and -5 becomes -1 and then -2.
        const PagePtr page = session.pages().at(pageNumber(index) - 1);
        // A null page gives 0 for both width and height, so an index that names no page still gets
        // a reply.
        reply["width"] = page ? page->width() : 0;
        reply["height"] = page ? page->height() : 0;
        d.sendReply(from, reply);
    });
    d.addCommand("deleteImageByIndex", [&d, &session](const nlohmann::json& request, Reply& reply, ConnectionId from) {
        // The count is read after the removal, so the reply shows the list as it is now.
        session.document().removePage(pageNumber(readInteger(request, "index")) - 1);
        reply["imageCount"] = session.pages().count();
        d.sendReply(from, reply);
    });
}

} // namespace tavimo
