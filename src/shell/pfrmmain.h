#pragma once
// The main window: hidden at start, shown from the tray icon or by a command. It owns the two
// listeners, the tray icon with its menu and the scanning frame, and turns the frame's hooks
// into messages pushed to every connected web page.

#include "platform/net/HttpServer.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/WsServer.h"
#include "protocol/Dispatcher.h"
#include "page/Page.h"
#include "trust/TrustStore.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tavimo {

class PushQueue;
class ScanSession;
class TFrameScaner;
class SiteApproval;
class TrayMenu;

class Tfrmmain : public QMainWindow {
    Q_OBJECT
public:
    // arguments: the command line without the program name.
    explicit Tfrmmain(QStringList arguments, QWidget* parent = nullptr);
    ~Tfrmmain() override;   // FormDestroy: stops both listeners

    // The start-up sequence; an error inside it shows the error box and the program runs on.
    void FormCreate();

    void N1Click();   // bring the window up
    void N3Click();   // end the program

    // Hook handlers: push to every open connection. Page pushes are built off the GUI thread
    // and go out in order through the push queue.
    void notifyPageScanned(const PagePtr& image, int countBefore);
    void notifyPageEdited(QObject* sender, int index, const PagePtr& image);
    void notifyUploadClicked(QObject* sender);
    void broadcast(const Reply& message);
    void broadcast(std::string text);

    const std::vector<uint16_t>& webSocketPorts() const { return m_wsPorts; }
    const std::vector<uint16_t>& httpPorts() const { return m_httpPorts; }
    Dispatcher& dispatcher() { return *m_dispatcher; }
    ScanSession& session() { return *m_session; }
    PushQueue& pushes() { return *m_pushes; }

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
    void finishStart();   // binds the listeners and applies the start-up parameters
    void registerCommands();
    void showTrustedSites();
    void showAbout();
    void stopListeners();

    QStringList m_arguments;
    TrustStore m_trust{TrustStore::defaultPaths()};
    net::NetworkThread m_network;
    // After the network thread: its pending decisions go before the thread does.
    std::unique_ptr<SiteApproval> m_approval;
    std::unique_ptr<net::WsServer> m_ws;
    std::unique_ptr<net::HttpServer> m_http;
    std::unique_ptr<Dispatcher> m_dispatcher;
    ScanSession* m_session = nullptr;
    std::unique_ptr<PushQueue> m_pushes;
    std::vector<uint16_t> m_wsPorts;
    std::vector<uint16_t> m_httpPorts;
    bool m_centred = false;
    TrayMenu* m_trayMenu = nullptr;
};

} // namespace tavimo
