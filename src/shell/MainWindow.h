#pragma once
// The main window: hidden at start, shown from the tray icon or by a command. A view of the
// service: it shows the scanning frame over the service's session, owns the tray icon with its
// menu, and is the ServiceWindow through which the commands show and hide it. It composes and
// pushes nothing itself.

#include "service/ServiceWindow.h"

#include <QMainWindow>
#include <QStringList>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tavimo {

class Service;
class ScanSession;
class TFrameScaner;
class TrayMenu;

class Tfrmmain : public QMainWindow, public ServiceWindow {
    Q_OBJECT
public:
    // service: must outlive the window. arguments: the command line without the program name.
    Tfrmmain(Service& service, QStringList arguments, QWidget* parent = nullptr);
    ~Tfrmmain() override;   // unsets itself as the service's window

    // The start-up sequence: opens the session (telling the person when no device is found),
    // then has the service listen and applies the start-up parameters. An error inside it shows
    // the error box and the program runs on.
    void FormCreate();

    // With "--recover": the newest ended run's pages come back at start, unasked.
    void setRecoverAtStart(bool on) { m_recoverAtStart = on; }
    // Asks once whether to recover the pages of the runs that ended without cleaning up
    // (恢复 / 丢弃 / 以后再说); nothing when there are none. Part of the start-up sequence.
    void askAboutUnsavedPages();
    // The tray's "恢复上次的页面…": asks about each ended run in turn, newest first.
    void recoverFromTray();

    void showScanWindow();   // bring the window up
    // Ends the program whatever is open: modal dialogs are cancelled and every event loop,
    // nested ones included, is left; the open site questions stay unanswered.
    void quit();
    // Marks the tray icon (and its tooltip) while a site waits for the user's answer.
    void setQuestionWaiting(bool waiting);

    Service& service() { return m_service; }
    ScanSession& session();

    // ServiceWindow
    void bringUp() override { showScanWindow(); }
    void hideWindow() override { hide(); }
    void setUploadButtonVisible(bool visible) override;
    QString chooseFileToOpen() override;

    TFrameScaner* FrameScaner1 = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* NSites = nullptr; // "已批准的网站…"
    TrayMenu* trayMenu() const { return m_trayMenu; }

protected:
    void closeEvent(QCloseEvent* event) override;   // FormClose: hide, never close
    void showEvent(QShowEvent* event) override;

private:
    void createTray();
    void finishStart();   // the service listens, then the start-up parameters
    void showTrustedSites();
    void showAbout();

    Service& m_service;
    QStringList m_arguments;
    bool m_centred = false;
    bool m_questionWaiting = false;
    bool m_recoverAtStart = false;
    TrayMenu* m_trayMenu = nullptr;
};

} // namespace tavimo
