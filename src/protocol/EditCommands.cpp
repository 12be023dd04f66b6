#include "protocol/EditCommands.h"

#include "protocol/ValueReader.h"
#include "session/PageDocument.h"
#include "session/PageEditor.h"
#include "session/PageList.h"
#include "session/ScanSession.h"

namespace tavimo {

void addEditCommands(Dispatcher& d, ScanSession& session, WhenSafe whenSafe)
{
    d.addAsyncCommand("rotateImage", [&d, &session, whenSafe = std::move(whenSafe)](
                                         const nlohmann::json& request, Reply reply, ConnectionId from,
                                         Dispatcher::Completion done) {
        const int64_t index = readInteger(request, "index");
        const int64_t angle = readInteger(request, "angle");
        reply["imageCount"] = session.pages().count();
        reply["imageIndex"] = index;
        reply["angle"] = angle;
        // Only a page of the list is turned: an index outside it leaves the selection, the
        // viewer and every page as they are. The page is selected and shown first; the turn is
        // the command's own answer, not pushed to the other pages.
        const bool named = index >= 0 && index < session.pages().count();
        if (named) {
            session.document().selectPage(int(index));
            session.document().editor().rotate(int(index), int(angle % 360), EditOrigin::Command);
        }
        reply["imageBase64"] = named ? session.document().encodePageBase64(int(index) + 1) : std::string();
        auto send = [&d, from, reply = std::move(reply), done = std::move(done)] {
            d.sendReply(from, reply);
            done();
        };
        if (named && whenSafe)
            whenSafe(std::move(send));
        else
            send();
    });
}

} // namespace tavimo
