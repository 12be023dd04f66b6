#pragma once
// The commands that load pages from a URL or a file the user picks and save all pages into a
// local file: "loadImageFromUrl", "saveAllImageToLocal", "openClientLocalfile". Each finishes
// once its download, file read or write (done on the session's threads) has ended; later
// messages wait until then.

#include "protocol/Dispatcher.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tavimo {

class ScanSession;

struct FileControl {
    // Shows the window (a plain show) and its open dialog; empty text when cancelled or when
    // there is no window to ask in.
    std::function<QString()> chooseFile;
    // Folders below which a page's save may make new folders (besides the home).
    std::function<QStringList()> saveFolders;
};

void addFileCommands(Dispatcher& dispatcher, ScanSession& session, FileControl control);

} // namespace tavimo
