#include "protocol/EditCommands.h"

#include "protocol/ValueReader.h"
#include "session/PageList.h"
#include "session/ScanSession.h"

namespace tavimo {

void addEditCommands(Dispatcher& d, ScanSession& session, EditControl control)
{
    d.addCommand("rotateImage", [&d, &session, control](const nlohmann::json& request, Reply& reply, ConnectionId from) {
        const int64_t index = readInteger(request, "index");
        const int64_t angle = readInteger(request, "angle");
        reply["cmd_type"] = "rotateImage";
        reply["imageCount"] = session.pages().count();
        reply["imageIndex"] = index;
        reply["angle"] = angle;
        // Only a page of the list is turned: an index outside it leaves the selection, the
        // viewer and every page as they are.
        const bool named = index >= 0 && index < session.pages().count();
        if (named) {
            session.pages().setSelected(int(index));
            control.showPage(int(index));
            control.rotateSelected(int(angle % 360));
        }
        reply["imageBase64"] = named ? session.encodePageBase64(int(index) + 1) : std::string();
        d.sendReply(from, reply);
    });
}

} // namespace tavimo
