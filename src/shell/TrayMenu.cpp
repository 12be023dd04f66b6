/*
 * Builds the tray menu's actions in a fixed order. It keeps the autostart check item in step with
 * the entry on disk by refreshing it at construction and each time the menu opens. The file also
 * formats the about text, and it delays showing the tray icon until a system tray exists.
 */
#include "shell/TrayMenu.h"

#include "platform/prompts/Prompts.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tavimo {

// Making the menu the QObject parent ties this object's lifetime to the menu.
TrayMenu::TrayMenu(QMenu* menu, Autostart autostart, QWidget* promptParent)
    : QObject(menu), m_autostart(std::move(autostart)), m_promptParent(promptParent)
{
    scanWindow = menu->addAction(tr("扫描窗口"));
    recoverPages = menu->addAction(tr("恢复上次的页面…"));
    sites = menu->addAction(tr("已批准的网站…"));
    startWithDesktop = menu->addAction(tr("随桌面启动"));
    startWithDesktop->setCheckable(true);
    about = menu->addAction(tr("关于…"));
    separator = menu->addSeparator();
    quit = menu->addAction(tr("退出"));
    refresh();
    // toggled would also fire for refresh(); triggered comes from the user only.
    connect(startWithDesktop, &QAction::triggered, this, &TrayMenu::setStartWithDesktop);
    connect(menu, &QMenu::aboutToShow, this, &TrayMenu::refresh);
}

void TrayMenu::refresh()
{
    startWithDesktop->setChecked(m_autostart.isEnabled());
}

void TrayMenu::setStartWithDesktop(bool on)
{
    QString error;
    // refresh() runs on success as well, so the mark reflects what the entry on disk says rather
    // than what the click asked for.
    if (!m_autostart.setEnabled(on, &error))
        Prompts::inform(m_promptParent, tr("提示"), error, PromptIcon::Warning);
    refresh();
}

QString aboutText(const QString& version, const std::vector<uint16_t>& webSocketPorts,
                  const std::vector<uint16_t>& httpPorts, const QString& logFile)
{
    auto list = [](const std::vector<uint16_t>& ports) {
        // An empty port list shows the translated word for none instead of an empty field.
        if (ports.empty())
            return TrayMenu::tr("无");
        QStringList texts;
        for (uint16_t port : ports)
            texts << QString::number(port);
        return texts.join(QStringLiteral(", "));
    };
    QString text = TrayMenu::tr("tavimo %1\n让本机的网页使用扫描仪。\nWebSocket 端口（127.0.0.1）：%2\nHTTP 端口（127.0.0.1）：%3")
                       .arg(version, list(webSocketPorts), list(httpPorts));
    if (!logFile.isEmpty())
        text += QLatin1Char('\n') + TrayMenu::tr("日志文件：%1").arg(logFile);
    return text;
}

void showTrayIconWhenAvailable(QSystemTrayIcon* icon)
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        icon->show();
        return;
    }
    // Looks again every two seconds for two minutes, then gives up quietly.
    auto* timer = new QTimer(icon);
    timer->setInterval(2000);
    QPointer<QSystemTrayIcon> target(icon);
    int tries = 0;
    QObject::connect(timer, &QTimer::timeout, icon, [timer, target, tries]() mutable {
        if (target && QSystemTrayIcon::isSystemTrayAvailable()) {
            target->show();
            timer->deleteLater();
        } else if (++tries >= 60) {
            timer->deleteLater();
        }
    });
    timer->start();
}

} // namespace tavimo
