#pragma once
// Starting with the desktop session: the XDG autostart entry "tavimo.desktop".
//
// The user's entry lives in ${XDG_CONFIG_HOME:-~/.config}/autostart; the package installs one
// for every user below $XDG_CONFIG_DIRS (/etc/xdg/autostart). The user's entry wins over the
// system one, so switching off while a system entry exists writes a user entry with
// "Hidden=true" (the desktop then skips both); otherwise switching off removes the user's entry.

#include <QString>
#include <QStringList>

namespace tavimo {

class Autostart {
public:
    // configHome: the user's config folder; configDirs: the system folders, first wins.
    Autostart(QString configHome, QStringList configDirs, QString executable);
    // From the environment ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS) and this program's path.
    static Autostart fromEnvironment();

    static constexpr const char* kFileName = "tavimo.desktop";

    QString userEntryPath() const;
    // The first system entry that exists, or an empty text.
    QString systemEntryPath() const;

    // True when the desktop session would start the service.
    bool isEnabled() const;
    // Writes or removes the user's entry; false (with the reason in *error) when that failed.
    bool setEnabled(bool on, QString* error = nullptr);

    // The entry's text; hidden: the form that switches a system entry off.
    QByteArray entryText(bool hidden) const;

private:
    QString m_configHome;
    QStringList m_configDirs;
    QString m_executable;
};

} // namespace tavimo
