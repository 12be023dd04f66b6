#pragma once
// Where a web page may have all pages saved. The window's own save dialogs let the user pick any
// path; a page ("saveAllImageToLocal") is held to this rule so that it cannot plant a file that a
// shell, the desktop or SSH would read, nor scatter folders over the disk:
//
// - the path is absolute;
// - no component starts with "." (hidden files and folders, "." and "..") or holds a control
//   character (a NUL included: the name must not end early where the system reads it);
// - the name ends in ".pdf", ".tif" or ".tiff" (without regard to case): the multi-page
//   documents we write; any other extension, or none, is refused;
// - the file's folder exists, or the folders to make lie below the user's home or below a folder
//   the trust file lists in `files.saveFolders`.
//
// What happens to an existing file at the path is DocumentSave's rule (only a document of ours
// or an empty file is replaced).

#include <QString>
#include <QStringList>

#include <functional>

namespace tavimo {

struct SaveTargetRules {
    QString home;              // absolute; "/" or empty: no home
    QStringList saveFolders;   // absolute folders below which new folders may be made
};

// folderExists tells whether a folder is there (the file system, or a table in tests).
bool isAllowedSaveTarget(const QString& path, const SaveTargetRules& rules,
                         const std::function<bool(const QString& folder)>& folderExists);

// The same against the user's home and the file system.
bool isAllowedSaveTarget(const QString& path, const QStringList& saveFolders);

} // namespace tavimo
