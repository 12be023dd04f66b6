#pragma once
// The service without a window: the network thread, both listeners, who may connect, the
// command dispatcher, the push queue, the uploads and the scanning session, composed here and
// nowhere else. `main` makes one; the window and the tray are views that subscribe to it, and
// `tavimo --headless` runs it alone.
//
// Pushes never pass through a widget: a scanned page goes session → push queue → listener, a
// person's edit goes page editor → push queue → listener. What the commands ask of a window
// ("focus", "hidden", "setUploadButtonVisible", "openClientLocalfile", a scan that asks to be
// shown) goes to the ServiceWindow, when one is set; without one the service answers as a
// service with no window: "focus" replies "success": false, "hidden" replies true (nothing is
// shown), the upload button and showing for a scan are left out, and "openClientLocalfile" ends
// as a cancelled choice (no reply).
//
// GUI thread (the thread of the application object); the listeners run on the network thread.

#include "page/Page.h"
#include "platform/net/Admission.h"
#include "platform/net/HttpServer.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/WsServer.h"
#include "protocol/Dispatcher.h"
#include "trust/TrustStore.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavimo {

class KeptDocument;
class PageRecovery;

class PushQueue;
class ScanSession;
class ServiceWindow;

class Service : public QObject {
    Q_OBJECT
public:
    explicit Service(QObject* parent = nullptr);
    // Stops the session's file work, both listeners and the network thread, in that order.
    ~Service() override;

    // The window the commands reach; null (the default) for none. Not owned; it must outlive
    // the service or be unset first.
    void setWindow(ServiceWindow* window) { m_window = window; }
    // Who may connect, for both listeners; keeper holds what the policy uses until the network
    // thread has stopped. Set before listen(); without one every request is admitted.
    void setAdmission(net::AdmissionPolicy policy, std::unique_ptr<QObject> keeper = {});

    // Opens the session (lists and probes the devices), then listens; ready follows once both
    // listeners are bound. For a service without window; a window opens the session itself (so
    // that it can tell the person about a missing device) and then calls listen().
    void start(std::function<void()> ready = {});
    // Binds both listeners to the first free ports of their lists and starts pushing pages.
    void listen();

    // The window's upload button was pressed: "upload" with the page count to every connection.
    void pushUploadClicked();

    ScanSession& session() { return *m_session; }
    // The page list's journal and the pages of runs that ended without cleaning up.
    PageRecovery& recovery() { return *m_recovery; }
    TrustStore& trust() { return m_trust; }
    Dispatcher& dispatcher() { return *m_dispatcher; }
    PushQueue& pushes() { return *m_pushes; }
    const std::vector<uint16_t>& webSocketPorts() const { return m_wsPorts; }
    const std::vector<uint16_t>& httpPorts() const { return m_httpPorts; }

private:
    void registerCommands();
    void broadcast(std::string text);
    void stopListeners();

    TrustStore m_trust{TrustStore::defaultPaths()};
    net::NetworkThread m_network;
    // What the admission policy uses; goes after the network thread has stopped.
    std::unique_ptr<QObject> m_admissionKeeper;
    std::unique_ptr<net::WsServer> m_ws;
    std::unique_ptr<net::HttpServer> m_http;
    std::unique_ptr<Dispatcher> m_dispatcher;
    ScanSession* m_session = nullptr;
    PageRecovery* m_recovery = nullptr;
    std::unique_ptr<PushQueue> m_pushes;
    // The "/tiff" document kept until the page list changes; shared with the HTTP handler.
    std::shared_ptr<KeptDocument> m_keptDocument;
    ServiceWindow* m_window = nullptr;
    std::vector<uint16_t> m_wsPorts;
    std::vector<uint16_t> m_httpPorts;
    bool m_listening = false;
};

} // namespace tavimo
