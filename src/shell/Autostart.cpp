/*
 * Reads and writes this program's XDG autostart entry. isEnabled lets an existing user entry under
 * the config home decide alone and otherwise falls back to the first system entry in the config
 * dirs; an entry starts unless Hidden is "true" or X-GNOME-Autostart-enabled is "false".
 * setEnabled either removes the user's entry or writes entryText through QSaveFile, with the Exec
 * path quoted by execArgument.
 */
#include "shell/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavimo {

namespace {

// An unset variable and one set to an empty value both give the fallback.
QString envOr(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// An Exec argument: quoted when it holds anything but plain path characters.
QString execArgument(const QString& path)
{
    // Any character outside this set, such as a space, makes the argument quoted.
    static const QString plain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+");
    // An empty path is quoted too, so Exec still gets an argument, written as "".
    bool quote = path.isEmpty();
    for (QChar c : path)
        quote = quote || !plain.contains(c);
    if (!quote)
        return path;
    QString escaped;
    // Trace for a$b: the dollar forces quoting, it is escaped to a\$b, the backslash is then
    // doubled, and the result is "a\\$b"; 50% becomes "50%%".
    for (QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    // "%" has a meaning of its own in Exec; doubled it stands for itself.
    escaped.replace(u'%', QStringLiteral("%%"));
    // The entry's own string escapes come first: a backslash is written as two.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + escaped + u'"';
}

// Reads "Key=value" from the [Desktop Entry] group of an entry (nothing else is needed here).
QString entryValue(const QString& path, const QString& key)
{
    QFile file(path);
    // A file that fails to open or is larger than 64 KiB yields no value, so entryStarts treats
    // such an entry as starting.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Each group header switches reading on or off, so keys in any later group, such as a
        // desktop action, are ignored.
        if (line.startsWith(u'[')) {
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        // eq > 0 skips lines with no "=" or starting with it; the first matching key wins, and a
        // localized key such as Name[de] never matches a bare key.
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

bool entryStarts(const QString& path)
{
    // A missing key counts as starting; only the exact texts "true" and "false" switch the entry
    // off.
    return entryValue(path, QStringLiteral("Hidden")) != QStringLiteral("true")
           && entryValue(path, QStringLiteral("X-GNOME-Autostart-enabled")) != QStringLiteral("false");
}

} // namespace

Autostart::Autostart(QString configHome, QStringList configDirs, QString executable)
    : m_configHome(std::move(configHome)), m_configDirs(std::move(configDirs)), m_executable(std::move(executable))
{
}

Autostart Autostart::fromEnvironment()
{
    // Unset or empty variables fall back to ~/.config and /etc/xdg; the dirs are split on colons
    // with empty items dropped, so "/a::/b" gives /a and /b.
    const QString home = envOr("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    const QStringList dirs =
        envOr("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")).split(u':', Qt::SkipEmptyParts);
    return Autostart(home, dirs, QCoreApplication::applicationFilePath());
}

QString Autostart::userEntryPath() const
{
    return m_configHome + QStringLiteral("/autostart/") + QLatin1String(kFileName);
}

QString Autostart::systemEntryPath() const
{
    // Directories are tried in the given order, and the first existing file wins.
    for (const QString& dir : m_configDirs) {
        const QString path = dir + QStringLiteral("/autostart/") + QLatin1String(kFileName);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool Autostart::isEnabled() const
{
    const QString user = userEntryPath();
    // An existing user entry decides on its own, even when a system entry would start the program.
    if (QFileInfo(user).isFile())
        return entryStarts(user);
    const QString system = systemEntryPath();
    return !system.isEmpty() && entryStarts(system);
}

QByteArray Autostart::entryText(bool hidden) const
{
    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=tavimo\n";
    text += "Comment=Lets web pages on this computer use the scanner\n";
    text += "Comment[zh_CN]=让本机网页使用扫描仪\n";
    text += "Exec=" + execArgument(m_executable).toUtf8() + "\n";
    text += "Icon=tavimo\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=" + QByteArray(hidden ? "false" : "true") + "\n";
    // The hidden form carries both X-GNOME-Autostart-enabled=false and Hidden=true, so entryStarts
    // reads it as off through either key.
    if (hidden)
        text += "Hidden=true\n";
    return text;
}

bool Autostart::setEnabled(bool on, QString* error)
{
    const QString path = userEntryPath();
    // An entry is written when switching on, or when switching off while a system entry exists,
    // because only a hidden user entry overrides that one; otherwise the user's entry is removed.
    const bool writeEntry = on || !systemEntryPath().isEmpty();
    if (!writeEntry) {
        // A missing file counts as already removed.
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QCoreApplication::translate("Autostart", "无法删除文件 %1").arg(path);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // step leaves any old entry in place.
    QSaveFile file(path);
    // The steps run in order (folder, open, write, commit), and the first failure skips the rest
    // and reports the same message.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)
        || file.write(entryText(!on)) < 0 || !file.commit()) {
        if (error)
            *error = QCoreApplication::translate("Autostart", "无法写入文件 %1").arg(path);
        return false;
    }
    return true;
}

} // namespace tavimo
