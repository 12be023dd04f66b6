/*
 * Decides whether a path may be written as a save target. The path must be absolute; each
 * component is refused for a leading dot or a control character; the last one needs a pdf, tif or
 * tiff suffix. Its folder then passes when folderExists says it is there, or when it lies at or
 * below the home or a listed save folder. The second overload binds the user's home and QFileInfo.
 */
#include "session/SaveTarget.h"

#include <QDir>
#include <QFileInfo>

namespace tavimo {
namespace {

bool isControl(QChar c)
{
    // Below 0x20, or the Unicode control category, which adds DEL and the C1 range.
    return c.unicode() < 0x20 || c.category() == QChar::Other_Control;
}

bool hasDocumentExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot, or a dot only at the start such as ".pdf", has no extension; "a.PDF" gives "pdf"
    // after toLower.
    if (dot <= 0)
        return false;
    const QString suffix = name.mid(dot + 1).toLower();
    return suffix == QLatin1String("pdf") || suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
}

// A usable base folder: absolute, cleaned, without a trailing slash (but "/" itself).
QString baseFolder(const QString& folder)
{
    if (!folder.startsWith(QLatin1Char('/')))
        return {};
    for (const QChar c : folder)
        if (isControl(c))
            return {};
    // cleanPath drops a trailing slash and folds "..", so "/data/x/../y/" becomes "/data/y".
    return QDir::cleanPath(folder);
}

bool isAtOrBelow(const QString& folder, const QString& base)
{
    if (base.isEmpty())
        return false;
    if (base == QLatin1String("/"))
        return true;
    // The added slash keeps a base "/data" from accepting "/database".
    return folder == base || folder.startsWith(base + QLatin1Char('/'));
}

} // namespace

bool isAllowedSaveTarget(const QString& path, const SaveTargetRules& rules,
                         const std::function<bool(const QString&)>& folderExists)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    QStringList parts;
    // Empty parts are skipped, so "//a" counts as "/a"; the dot test also refuses "." and "..".
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part.startsWith(QLatin1Char('.')))
            return false;
        for (const QChar c : part)
            if (isControl(c))
                return false;
        parts.push_back(part);
    }
    if (parts.isEmpty() || path.endsWith(QLatin1Char('/')) || !hasDocumentExtension(parts.last()))
        return false;
    parts.removeLast();
    // Rebuilt from the checked parts: "/x/y/a.pdf" gives "/x/y", and "/a.pdf" gives "/".
    const QString folder = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    if (folderExists && folderExists(folder))
        return true;
    // Folders are to be made: only in the home (which must be a real one) or where the trust
    // file allows it.
    const QString home = baseFolder(rules.home);
    // A home of "/" would admit every folder and is left out; an empty home cleans to "" and
    // isAtOrBelow refuses it.
    if (home != QLatin1String("/") && isAtOrBelow(folder, home))
        return true;
    for (const QString& allowed : rules.saveFolders)
        if (isAtOrBelow(folder, baseFolder(allowed)))
            return true;
    return false;
}

bool isAllowedSaveTarget(const QString& path, const QStringList& saveFolders)
{
    return isAllowedSaveTarget(path, SaveTargetRules{QDir::homePath(), saveFolders},
                               [](const QString& folder) { return QFileInfo(folder).isDir(); });
}

} // namespace tavimo
