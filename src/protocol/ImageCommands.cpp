#include "protocol/ImageCommands.h"

#include "protocol/ValueReader.h"
#include "scanning/pFrameScaner.h"

#include <limits>

namespace tavimo {

namespace {

// Page numbers for the encoder are index + 1; an index that does not fit an int names no page.
int pageNumber(int64_t index)
{
    if (index < -1 || index >= std::numeric_limits<int>::max())
        return -1;
    return int(index) + 1;
}

void writeAllPages(TFrameScaner& frame, Reply& reply)
{
    const int count = frame.pages().count();
    if (count == 0)
        return;
    Reply images = Reply::array();
    for (int number = 1; number <= count; ++number)
        images.push_back(frame.encodePageBase64(number));
    reply["images"] = std::move(images);
}

} // namespace

void addImageCommands(Dispatcher& d, TFrameScaner& frame)
{
    d.addCommand("clearAll", [&frame](const nlohmann::json&, Reply&, ConnectionId) {
        frame.clearAllImages();
        frame.updateCountLabel();
    });
    d.addCommand("getImageCount", [&d, &frame](const nlohmann::json&, Reply& reply, ConnectionId from) {
        reply["cmd_type"] = "getImageCount";
        reply["imageCount"] = frame.pages().count();
        reply["currentSelected"] = frame.pages().selected();
        d.sendReply(from, reply);
    });
    d.addCommand("getAllImage", [&d, &frame](const nlohmann::json&, Reply& reply, ConnectionId from) {
        reply["cmd_type"] = "getAllImage";
        reply["imageCount"] = frame.pages().count();
        reply["currentSelected"] = frame.pages().selected();
        writeAllPages(frame, reply);
        d.sendReply(from, reply);
    });
    d.addCommand("getImageById", [&d, &frame](const nlohmann::json& request, Reply& reply, ConnectionId from) {
        reply["cmd_type"] = "getImageById";
        reply["imageCount"] = frame.pages().count();
        const int64_t index = readInteger(request, "index");
        reply["imageIndex"] = index;
        reply["imageBase64"] = frame.encodePageBase64(pageNumber(index));
        d.sendReply(from, reply);
    });
    d.addCommand("getImageSize", [&d, &frame](const nlohmann::json& request, Reply& reply, ConnectionId from) {
        reply["cmd_type"] = "getImageSize";
        reply["imageCount"] = frame.pages().count();
        const int64_t index = readInteger(request, "index");
        reply["imageIndex"] = index;
        const PagePtr page = frame.pages().at(pageNumber(index) - 1);
        reply["width"] = page ? page->width() : 0;
        reply["height"] = page ? page->height() : 0;
        d.sendReply(from, reply);
    });
    d.addCommand("deleteImageByIndex", [&d, &frame](const nlohmann::json& request, Reply& reply, ConnectionId from) {
        reply["cmd_type"] = "deleteImageByIndex";
        const int index = pageNumber(readInteger(request, "index")) - 1;
        const bool shown = index >= 0 && index == frame.pages().selected();
        frame.pages().remove(index);
        // The viewer must not go on showing a page that is gone: an edit would be stored over
        // whichever page took its place.
        if (shown)
            frame.ImageEnMView1ImageSelect(frame.pages().selected());
        frame.updateCountLabel();
        reply["imageCount"] = frame.pages().count();
        d.sendReply(from, reply);
    });
}

} // namespace tavimo
