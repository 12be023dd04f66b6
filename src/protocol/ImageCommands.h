#pragma once
// The commands that read and change the page list: "clearAll", "getImageCount", "getAllImage",
// "getImageById", "getImageSize", "deleteImageByIndex".

#include "protocol/Dispatcher.h"

namespace tavimo {

class ScanSession;

void addImageCommands(Dispatcher& dispatcher, ScanSession& session);

} // namespace tavimo
