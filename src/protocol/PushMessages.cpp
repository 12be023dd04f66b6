/*
 * Builds the JSON messages pushed unasked for a scanned page, an edited page and the upload
 * button. The page messages carry the page's JPEG form as base64 lines.
 */
#include "protocol/PushMessages.h"

#include "output/Base64.h"
#include "output/JpegForm.h"

namespace tavimo {

Reply pageScannedMessage(const Page& page, int countBefore)
{
    Reply message = Reply::object();
    std::string base64 = base64Lines(*pageJpegForm(page));   // encoded first: a failure sends nothing
    message["cmd_type"] = "getImageById";
    // The new page takes index countBefore: with 3 pages listed, imageIndex is 3 and imageCount is
    // 4.
    message["imageCount"] = countBefore + 1;
    message["imageIndex"] = countBefore;
    message["imageBase64"] = std::move(base64);
    return message;
}

Reply pageEditedMessage(const Page& page, int index)
{
    Reply message = Reply::object();
    // Encoded before any field is set, as for a scanned page.
    std::string base64 = base64Lines(*pageJpegForm(page));
    message["cmd_type"] = "imageEdited";
    message["imageIndex"] = index;
    message["imageBase64"] = std::move(base64);
    return message;
}

Reply uploadClickedMessage(int count)
{
    Reply message = Reply::object();
    message["cmd_type"] = "upload";
    message["imageCount"] = count + 1;
    message["imageIndex"] = count;
    return message;
}

} // namespace tavimo
