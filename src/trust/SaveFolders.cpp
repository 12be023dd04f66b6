/*
 * Gathers the `files.saveFolders` entries of the user's file and then of each administrator's file
 * into one list, and removeDuplicates keeps each folder at its first place.
 */
#include "trust/SaveFolders.h"

#include "trust/TrustFile.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tavimo {
namespace {

void addFolders(const QString& path, QStringList& folders)
{
    const QJsonObject files = TrustFile(path).read().raw.value(QStringLiteral("files")).toObject();
    for (const QJsonValue& item : files.value(QStringLiteral("saveFolders")).toArray()) {
        const QString folder = item.toString().trimmed();
        // Only absolute paths pass. Relative entries are skipped, and so are non-string values,
        // which toString turns into an empty string.
        if (folder.startsWith(QLatin1Char('/')))
            folders << folder;
    }
}

} // namespace

QStringList trustedSaveFolders(const TrustStore::Paths& paths)
{
    QStringList folders;
    if (!paths.userFile.isEmpty())
        addFolders(paths.userFile, folders);
    for (const QString& file : paths.systemFiles)
        addFolders(file, folders);
    folders.removeDuplicates();
    return folders;
}

} // namespace tavimo
