#include "service/Service.h"

#include "page/PageStore.h"
#include "protocol/DocumentEndpoint.h"
#include "protocol/KeptDocument.h"
#include "protocol/EditCommands.h"
#include "protocol/FileCommands.h"
#include "protocol/ImageCommands.h"
#include "protocol/ProcessingCommands.h"
#include "protocol/JsonWriter.h"
#include "protocol/PushMessages.h"
#include "protocol/PushQueue.h"
#include "protocol/ScannerCommands.h"
#include "protocol/UploadCommands.h"
#include "protocol/WindowCommands.h"
#include "service/ListenerBinding.h"
#include "service/ServiceLog.h"
#include "service/ServiceWindow.h"
#include "session/PageDocument.h"
#include "trust/SaveFolders.h"
#include "session/PageEditor.h"
#include "session/PageList.h"
#include "session/PageRecovery.h"
#include "session/ScanSession.h"

#include <QFile>
#include <QMetaObject>

#include <exception>

namespace tavimo {

namespace {

std::string javaScriptClient()
{
    QFile file(QStringLiteral(":/web/tavimo.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

Service::Service(QObject* parent) : QObject(parent)
{
    m_session = new ScanSession(this);
    m_recovery = new PageRecovery(m_session->document(), PageStore::shared(), this);
    m_network.start();
    m_ws = std::make_unique<net::WsServer>(m_network);
    m_http = std::make_unique<net::HttpServer>(m_network);
    m_dispatcher = std::make_unique<Dispatcher>(
        [this](ConnectionId to, std::string text) { m_ws->send(to, std::move(text)); });
    // Downloads for the page list verify https certificates but for the trust file's exceptions.
    m_session->document().setDownloader(PageDocument::downloaderWith([this] { return m_trust.unverifiedHostNames(); }));
    m_pushes = std::make_unique<PushQueue>([this](std::string text) { broadcast(std::move(text)); });
    m_dispatcher->setMessageDone([this](ConnectionId from, std::size_t bytes) { m_ws->messageConsumed(from, bytes); });
    m_ws->setJavaScriptClient(javaScriptClient());
    m_ws->onMessage = [this](net::ConnectionId from, std::string text) { m_dispatcher->post(from, std::move(text)); };
    // The document is built on the HTTP worker from a snapshot of the immutable pages.
    PageList* pages = &m_session->pages();
    m_keptDocument = std::make_shared<KeptDocument>(PageStore::shared()->runFolder().toStdString());
    // Any change of the list (a page added, removed, moved, edited or given new output settings)
    // drops the kept document.
    m_keptDocument->followChanges(*pages);
    m_http->handler = [pages, kept = m_keptDocument](const net::HttpRequest& request) {
        DocumentReply document = kept->respond(pages->snapshot(), request.path,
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

Service::~Service()
{
    // The session's downloads ask the trust store, which goes before the session does.
    m_session->document().finishFileWork();
    stopListeners();
}

void Service::setAdmission(net::AdmissionPolicy policy, std::unique_ptr<QObject> keeper)
{
    m_ws->setAdmission(policy);
    m_http->setAdmission(std::move(policy));
    m_admissionKeeper = std::move(keeper);
}

void Service::stopListeners()
{
    // The WebSocket listener first, then the HTTP listener.
    try {
        m_ws->stop();
    } catch (const std::exception& e) {
        qCWarning(lcService) << "stopping the WebSocket listener failed:" << e.what();
    }
    try {
        m_http->stop();
    } catch (const std::exception& e) {
        qCWarning(lcService) << "stopping the HTTP listener failed:" << e.what();
    }
    m_network.stop();
}

void Service::registerCommands()
{
    Dispatcher& d = *m_dispatcher;
    addScannerCommands(d, *m_session, *m_pushes, [this] {
        if (m_window)
            m_window->bringUp();
    });
    addImageCommands(d, *m_session);
    addProcessingCommands(d, *m_session);
    addUploadCommands(d, *m_session, m_trust);
    addEditCommands(d, *m_session, [this](std::function<void()> then) {
        m_recovery->whenSafe(m_dispatcher.get(), std::move(then));
    });
    addFileCommands(d, *m_session, FileControl{[this]() -> QString {
        return m_window ? m_window->chooseFileToOpen() : QString();
    }, [this] { return trustedSaveFolders(m_trust.paths()); }});
    addWindowCommands(d, WindowControl{
        [this] {
            if (!m_window)
                return false;
            m_window->bringUp();
            return true;
        },
        [this] {
            if (m_window)
                m_window->hideWindow();
        },
        [this](bool visible) {
            if (m_window)
                m_window->setUploadButtonVisible(visible);
        },
    });
}

void Service::start(std::function<void()> ready)
{
    m_session->open([this, ready = std::move(ready)](bool found) {
        if (!found)
            qCInfo(lcService) << "no scanning device found; the service runs without one";
        listen();
        if (ready)
            ready();
    });
}

void Service::listen()
{
    if (m_listening)
        return;
    m_listening = true;
    m_wsPorts = bindListener(*m_ws, kWebSocketPorts);
    m_httpPorts = bindListener(*m_http, kHttpPorts);
    // Scanned pages and a person's edits go out to every connection; nothing is built for none.
    // A page goes out once the list's journal holds it, so no page a web page has seen is lost
    // when the program is killed. A scanned page enters the list (and is told to the journal)
    // right after it is announced: the wait is asked for on the next turn of the event loop.
    const PushQueue::Hold untilSafe = [this](std::function<void()> release) {
        QMetaObject::invokeMethod(
            this, [this, release = std::move(release)]() mutable { m_recovery->whenSafe(m_pushes.get(), std::move(release)); },
            Qt::QueuedConnection);
    };
    connect(m_session, &ScanSession::pageArrived, this, [this, untilSafe](const PagePtr& page, int countBefore) {
        if (m_ws->connectionCount() > 0)
            m_pushes->push(page, countBefore, untilSafe);
    });
    connect(&m_session->document().editor(), &PageEditor::pageEdited, this,
            [this, untilSafe](int index, const PagePtr& page, EditOrigin origin) {
                if (origin == EditOrigin::Person && m_ws->connectionCount() > 0)
                    m_pushes->pushEdited(page, index, untilSafe);
            });
}

void Service::pushUploadClicked()
{
    if (m_ws->connectionCount() == 0)
        return;
    broadcast(toCompact(uploadClickedMessage(m_session->pages().count())));
}

void Service::broadcast(std::string text)
{
    m_ws->broadcast(std::make_shared<const std::string>(std::move(text))); // one buffer for all
}

} // namespace tavimo
