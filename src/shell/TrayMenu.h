#pragma once
// The tray icon's menu: the scanning window, recovering the pages of a run that ended without
// saving them, the approved sites, starting with the desktop
// session (a check item backed by the user's autostart entry), about, quit.

#include "platform/LogFile.h"
#include "shell/Autostart.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace tavimo {

class TrayMenu : public QObject {
    Q_OBJECT
public:
    // Fills `menu` (which stays the caller's). The autostart item reads and writes `autostart`.
    TrayMenu(QMenu* menu, Autostart autostart, QWidget* promptParent);

    QAction* scanWindow = nullptr;   // "扫描窗口"
    QAction* recoverPages = nullptr; // "恢复上次的页面…"
    QAction* sites = nullptr;        // "已批准的网站…"
    QAction* startWithDesktop = nullptr; // "随桌面启动", checkable
    QAction* about = nullptr;        // "关于…"
    QAction* separator = nullptr;
    QAction* quit = nullptr;         // "退出"

    // Sets the check mark from the entry on disk (also done each time the menu opens).
    void refresh();
    // The check item's handler: writes or removes the entry; on failure tells the user and
    // puts the check mark back.
    void setStartWithDesktop(bool on);

    const Autostart& autostart() const { return m_autostart; }

private:
    Autostart m_autostart;
    QWidget* m_promptParent;
};

// The about box's text: version, the ports the listeners hold and where the log file is (left
// out when there is none).
QString aboutText(const QString& version, const std::vector<uint16_t>& webSocketPorts,
                  const std::vector<uint16_t>& httpPorts, const QString& logFile = logFilePath());

// Shows the icon now, or as soon as a tray (or StatusNotifier host) appears: a service started
// with the desktop session may come up before the panel does.
void showTrayIconWhenAvailable(QSystemTrayIcon* icon);

} // namespace tavimo
