/*
 * Builds the main window around a scan session. It wires the session and its scanning frame to a
 * WebSocket listener and an HTTP listener that share one network thread, and it routes page
 * commands through a dispatcher. Incoming WebSocket text goes to the dispatcher, replies go back
 * to the sending connection, and session events become pushes broadcast to all connections. The
 * listeners are bound only in finishStart, after the scan frame has finished initialising. The
 * destructor stops the WebSocket listener, then the HTTP listener, then the network thread.
 */
#include "shell/pfrmmain.h"

#include "page/PageStore.h"
#include "platform/prompts/Prompts.h"
#include "protocol/DocumentEndpoint.h"
#include "protocol/EditCommands.h"
#include "protocol/FileCommands.h"
#include "protocol/ImageCommands.h"
#include "protocol/JsonWriter.h"
#include "protocol/PushMessages.h"
#include "protocol/PushQueue.h"
#include "protocol/ScannerCommands.h"
#include "protocol/UploadCommands.h"
#include "protocol/WindowCommands.h"
#include "scanning/pFrameScaner.h"
#include "session/ScanSession.h"
#include "shell/ShellLog.h"
#include "shell/ListenerBinding.h"
#include "shell/SiteApproval.h"
#include "shell/TrustedSitesDialog.h"
#include "shell/StartupParameters.h"
#include "shell/TrayMenu.h"
#include "trust/SaveFolders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include <exception>

namespace tavimo {

namespace {

QIcon trayImage()
{
    // The application icon; drawn here when no SVG icon engine is installed.
    QIcon icon(QStringLiteral(":/icons/tavimo.svg"));
    // A null 32x32 pixmap means the SVG could not be rendered, so a fallback is painted instead: a
    // blue rounded rectangle with three white bars.
    if (!icon.pixmap(32, 32).isNull())
        return icon;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 110, 200));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 6, 28, 20, 4, 4);
    p.setBrush(Qt::white);
    p.drawRect(6, 10, 20, 3);
    p.drawRect(6, 16, 14, 2);
    p.drawRect(6, 20, 17, 2);
    return QIcon(pixmap);
}

std::string javaScriptClient()
{
    QFile file(QStringLiteral(":/web/tavimo.js"));
    // An unreadable resource gives an empty script, which is handed to the WebSocket listener as
    // it is.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

Tfrmmain::Tfrmmain(QStringList arguments, QWidget* parent)
    : QMainWindow(parent), m_arguments(std::move(arguments))
{
    setWindowTitle(tr("扫描窗口"));
    setWindowIcon(trayImage());
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    resize(1096, 611);

    m_session = new ScanSession(this);
    FrameScaner1 = new TFrameScaner(this, m_session);
    setCentralWidget(FrameScaner1);
    createTray();

    // The network thread is started before either listener is created on it.
    m_network.start();
    m_ws = std::make_unique<net::WsServer>(m_network);
    m_http = std::make_unique<net::HttpServer>(m_network);
    // Replies are sent only to the connection the command came from.
    m_dispatcher = std::make_unique<Dispatcher>(
        [this](ConnectionId to, std::string text) { m_ws->send(to, std::move(text)); });
    // Only pages the user approved, and local programs, get past the listeners.
    m_approval = std::make_unique<SiteApproval>(m_trust);
    m_ws->setAdmission(m_approval->policy());
    m_http->setAdmission(m_approval->policy());
    // Downloads for the page list verify https certificates but for the trust file's exceptions.
    m_session->setDownloader(ScanSession::downloaderWith([this] { return m_trust.unverifiedHostNames(); }));
    // Pushes reach every WebSocket connection through broadcast.
    m_pushes = std::make_unique<PushQueue>([this](std::string text) { broadcast(std::move(text)); });
    // Once the dispatcher has finished a message, the WebSocket listener is told how many bytes
    // that connection's message took.
    m_dispatcher->setMessageDone([this](ConnectionId from, std::size_t bytes) { m_ws->messageConsumed(from, bytes); });
    m_ws->setJavaScriptClient(javaScriptClient());
    m_ws->onMessage = [this](net::ConnectionId from, std::string text) { m_dispatcher->post(from, std::move(text)); };
    // The document is built on the HTTP worker from a snapshot of the immutable pages.
    PageList* pages = &m_session->pages();
    m_http->handler = [pages](const net::HttpRequest& request) {
        // Each request gets a fresh temporary .doc path from the shared page store for
        // documentFileResponse to use.
        DocumentReply document = documentFileResponse(pages->snapshot(), request.path,
                                                      PageStore::shared()->temporaryFilePath(QStringLiteral(".doc")).toStdString());
        net::HttpResponse response;
        response.status = document.status;
        response.contentType = std::move(document.contentType);
        response.extraHeaders = std::move(document.headers);
        response.body = std::move(document.body);
        response.bodyFile = std::move(document.bodyFile);
        return response;
    };
    registerCommands();
}

Tfrmmain::~Tfrmmain()
{
    // The session's downloads ask the trust store, which goes before the session does.
    m_session->finishFileWork();
    stopListeners();
}

void Tfrmmain::stopListeners()
{
    // FormDestroy: the WebSocket listener first, then the HTTP listener.
    try {
        m_ws->stop();
    } catch (const std::exception& e) {
        qCDebug(lcShell) << "stopping the WebSocket listener failed:" << e.what();
    } catch (...) {
        qCDebug(lcShell) << "stopping the WebSocket listener failed";
    }
    try {
        m_http->stop();
    } catch (const std::exception& e) {
        qCDebug(lcShell) << "stopping the HTTP listener failed:" << e.what();
    } catch (...) {
        qCDebug(lcShell) << "stopping the HTTP listener failed";
    }
    // The network thread stops last, after both listeners that use it.
    m_network.stop();
}

void Tfrmmain::createTray()
{
    PopupMenu1 = new QMenu(this);
    // The menu is a child of the window, and the TrayMenu object is a child of the menu.
    m_trayMenu = new TrayMenu(PopupMenu1, Autostart::fromEnvironment(), this);
    N1 = m_trayMenu->scanWindow;
    NSites = m_trayMenu->sites;
    N2 = m_trayMenu->separator;
    N3 = m_trayMenu->quit;
    connect(N1, &QAction::triggered, this, &Tfrmmain::N1Click);
    connect(N3, &QAction::triggered, this, &Tfrmmain::N3Click);
    connect(NSites, &QAction::triggered, this, &Tfrmmain::showTrustedSites);
    connect(m_trayMenu->about, &QAction::triggered, this, &Tfrmmain::showAbout);

    TrayIcon1 = new QSystemTrayIcon(trayImage(), this);
    TrayIcon1->setToolTip(tr("tavimo扫描程序"));
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other activation reasons are ignored here.
        if (reason == QSystemTrayIcon::DoubleClick)
            N1Click();
    });
    showTrayIconWhenAvailable(TrayIcon1);
}

void Tfrmmain::registerCommands()
{
    Dispatcher& d = *m_dispatcher;
    // The edit and file callbacks capture this raw pointer; the frame is a child of this window.
    TFrameScaner* frame = FrameScaner1;
    // The scanner commands get N1Click as their way of bringing the window up.
    addScannerCommands(d, *m_session, *m_pushes, [this] { N1Click(); });
    addImageCommands(d, *m_session);
    addUploadCommands(d, *m_session, m_trust);
    addEditCommands(d, *m_session, EditControl{[frame](int index) { frame->ImageEnMView1ImageSelect(index); },
                                               [frame](int angle) { frame->rotateSelectedImage(angle); }});
    addFileCommands(d, *m_session,
                    FileControl{[this] { show(); }, [frame] { return frame->OpenImageEnDialog1(); },
                                [this] { return trustedSaveFolders(m_trust.paths()); }});
    // The window commands show the window maximised, hide it, or show or hide the frame's upload
    // button.
    addWindowCommands(d, WindowControl{
        [this] { N1Click(); },
        [this] { hide(); },
        [frame](bool visible) { frame->btnUpload->setVisible(visible); },
    });
}

void Tfrmmain::FormCreate()
{
    // Dates and times never follow the user's regional settings.
    QLocale::setDefault(QLocale::c());
    // The listeners open once the devices are known, so that the first command sees them.
    try {
        // If initScanFrame throws before it calls back, finishStart never runs and no listener is
        // bound; the error box appears and the program keeps running.
        FrameScaner1->initScanFrame([this] { finishStart(); });
    } catch (const std::exception& e) {
        Prompts::inform(this, QApplication::applicationDisplayName(), QString::fromUtf8(e.what()), PromptIcon::Error);
    }
}

void Tfrmmain::finishStart()
{
    {
        try {
            // Both bindings come first. If either one throws, the signal connections and the
            // start-up parameters below are skipped and the error box is shown.
            m_wsPorts = bindListener(*m_ws, kWebSocketPorts);
            m_httpPorts = bindListener(*m_http, kHttpPorts);
            connect(m_session, &ScanSession::pageArrived, this, &Tfrmmain::notifyPageScanned);
            FrameScaner1->onUploadClicked = [this](QObject* s) { notifyUploadClicked(s); };
            FrameScaner1->onPageEdited = [this](QObject* s, int index, PagePtr image) {
                notifyPageEdited(s, index, image);
            };
            // Start-up parameters apply only when exactly one argument was given; with none, or
            // two or more, nothing is applied.
            if (m_arguments.size() == 1)
                applyStartupParameters(*m_session,
                                       [this](bool visible) { FrameScaner1->btnUpload->setVisible(visible); },
                                       m_arguments.front());
        } catch (const std::exception& e) {
            Prompts::inform(this, QApplication::applicationDisplayName(), QString::fromUtf8(e.what()),
                            PromptIcon::Error);
        }
    }
}

void Tfrmmain::N1Click()
{
    show();
    // show() and then showMaximized() bring the window up maximised; raise() and activateWindow()
    // then put it in front with focus.
    showMaximized();
    raise();
    activateWindow();
}

void Tfrmmain::showTrustedSites()
{
    // Not modal: the commands of connected pages go on while it is open.
    auto* dialog = new TrustedSitesDialog(m_trust, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The Qt::Window flag gives the dialog its own top-level frame while it stays a child of the
    // main window.
    dialog->setWindowFlag(Qt::Window);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Tfrmmain::showAbout()
{
    // Not modal, like the sites dialog: the commands of connected pages go on meanwhile.
    PromptRequest request;
    request.caption = tr("关于 tavimo");
    request.text = aboutText(QCoreApplication::applicationVersion(), m_wsPorts, m_httpPorts);
    // The empty callback throws the answer away.
    Prompts::current().askLater(this, request, [](PromptButton) {});
}

void Tfrmmain::N3Click()
{
    // Ends the application's event loop, so the exec call in main returns.
    QCoreApplication::quit();
}

void Tfrmmain::closeEvent(QCloseEvent* event)
{
    hide();
    // Ignoring the event keeps the window alive, and the program stays in the tray.
    event->ignore();
}

void Tfrmmain::showEvent(QShowEvent* event)
{
    // Centres the window on the primary screen's available area on the first show only; later
    // shows keep the position the user chose.
    if (!m_centred) {
        m_centred = true;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    QMainWindow::showEvent(event);
}

// Serialises the reply in compact form before broadcasting it.
void Tfrmmain::broadcast(const Reply& message)
{
    m_ws->broadcast(std::make_shared<const std::string>(toCompact(message))); // one buffer for all
}

void Tfrmmain::broadcast(std::string text)
{
    m_ws->broadcast(std::make_shared<const std::string>(std::move(text))); // one buffer for all
}

void Tfrmmain::notifyPageScanned(const PagePtr& image, int countBefore)
{
    // With no connection there is nobody to push to, so the page is not queued.
    if (m_ws->connectionCount() == 0)
        return;
    m_pushes->push(image, countBefore);
}

void Tfrmmain::notifyPageEdited(QObject*, int index, const PagePtr& image)
{
    if (m_ws->connectionCount() == 0)
        return;
    m_pushes->pushEdited(image, index);
}

void Tfrmmain::notifyUploadClicked(QObject*)
{
    if (m_ws->connectionCount() == 0)
        return;
    // The message carries the frame's current page count.
    broadcast(uploadClickedMessage(FrameScaner1->pages().count()));
}

} // namespace tavimo
