#pragma once
// The messages pushed to every connection without being asked for.

#include "protocol/Dispatcher.h"
#include "page/Page.h"

namespace tavimo {

// A page just scanned, while `countBefore` pages are in the list (it is not yet among them).
Reply pageScannedMessage(const Page& page, int countBefore);
// The selected page at `index` after an edit in the window.
Reply pageEditedMessage(const Page& page, int index);
// The window's upload button, with `count` pages in the list.
Reply uploadClickedMessage(int count);

} // namespace tavimo
