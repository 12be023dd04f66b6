#include "shell/MainWindow.h"

#include "platform/prompts/Prompts.h"
#include "gui/FrameScaner.h"
#include "service/Service.h"
#include "session/PageRecovery.h"
#include "session/ScanSession.h"
#include "shell/ShellLog.h"
#include "shell/StartupParameters.h"
#include "shell/TrayMenu.h"
#include "shell/TrustedSitesDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include <exception>

namespace tavimo {

namespace {

QIcon trayImage()
{
    // The application icon; drawn here when no SVG icon engine is installed.
    QIcon icon(QStringLiteral(":/icons/tavimo.svg"));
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

// The icon while a site waits for an answer: the same picture with an orange dot in the corner.
QIcon waitingTrayImage()
{
    QPixmap pixmap = trayImage().pixmap(32, 32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(240, 120, 0));
    p.drawEllipse(QRectF(17, 1, 14, 14));
    return QIcon(pixmap);
}

} // namespace

Tfrmmain::Tfrmmain(Service& service, QStringList arguments, QWidget* parent)
    : QMainWindow(parent), m_service(service), m_arguments(std::move(arguments))
{
    setWindowTitle(tr("扫描窗口"));
    setWindowIcon(trayImage());
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    resize(1096, 611);

    FrameScaner1 = new TFrameScaner(this, &m_service.session());
    FrameScaner1->onUploadClicked = [this](QObject*) { m_service.pushUploadClicked(); };
    // A page shows in the window once the list's journal holds it.
    FrameScaner1->setShowGate([this](QObject* context, std::function<void()> show) {
        m_service.recovery().whenSafe(context, std::move(show));
    });
    setCentralWidget(FrameScaner1);
    createTray();
    m_service.setWindow(this);
}

Tfrmmain::~Tfrmmain() { m_service.setWindow(nullptr); }

ScanSession& Tfrmmain::session() { return m_service.session(); }

void Tfrmmain::setUploadButtonVisible(bool visible) { FrameScaner1->ui().btnUpload->setVisible(visible); }

QString Tfrmmain::chooseFileToOpen()
{
    show();
    return FrameScaner1->askFileToOpen();
}

void Tfrmmain::createTray()
{
    PopupMenu1 = new QMenu(this);
    m_trayMenu = new TrayMenu(PopupMenu1, Autostart::fromEnvironment(), this);
    N1 = m_trayMenu->scanWindow;
    NSites = m_trayMenu->sites;
    N2 = m_trayMenu->separator;
    N3 = m_trayMenu->quit;
    connect(N1, &QAction::triggered, this, &Tfrmmain::showScanWindow);
    connect(N3, &QAction::triggered, this, &Tfrmmain::quit);
    connect(NSites, &QAction::triggered, this, &Tfrmmain::showTrustedSites);
    connect(m_trayMenu->about, &QAction::triggered, this, &Tfrmmain::showAbout);
    connect(m_trayMenu->recoverPages, &QAction::triggered, this, &Tfrmmain::recoverFromTray);

    TrayIcon1 = new QSystemTrayIcon(trayImage(), this);
    TrayIcon1->setToolTip(tr("tavimo扫描程序"));
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            showScanWindow();
    });
    showTrayIconWhenAvailable(TrayIcon1);
}

void Tfrmmain::FormCreate()
{
    // Dates and times never follow the user's regional settings.
    QLocale::setDefault(QLocale::c());
    // The listeners open once the devices are known, so that the first command sees them.
    try {
        FrameScaner1->initScanFrame([this] { finishStart(); });
    } catch (const std::exception& e) {
        Prompts::inform(this, QApplication::applicationDisplayName(), QString::fromUtf8(e.what()), PromptIcon::Error);
    }
}

void Tfrmmain::finishStart()
{
    try {
        // Recovered before the first command can ask for the pages.
        if (m_recoverAtStart)
            m_service.recovery().recoverNewest();
        m_service.listen();
        if (m_arguments.size() == 1)
            applyStartupParameters(m_service.session(), [this](bool visible) { setUploadButtonVisible(visible); },
                                   m_arguments.front());
    } catch (const std::exception& e) {
        Prompts::inform(this, QApplication::applicationDisplayName(), QString::fromUtf8(e.what()), PromptIcon::Error);
    }
    askAboutUnsavedPages();
}

namespace {

PromptRequest unsavedPagesQuestion(int pages)
{
    PromptRequest request;
    request.caption = QApplication::applicationDisplayName();
    request.text = Tfrmmain::tr("上次扫描的 %1 页未保存（程序异常退出）。恢复这些页面吗？").arg(pages);
    request.icon = PromptIcon::Question;
    request.buttons = {PromptButton::Yes, PromptButton::No, PromptButton::Cancel};
    // Nobody there to answer: the pages stay for later.
    request.defaultButton = PromptButton::Cancel;
    request.buttonTexts = {{PromptButton::Yes, Tfrmmain::tr("恢复")},
                           {PromptButton::No, Tfrmmain::tr("丢弃")},
                           {PromptButton::Cancel, Tfrmmain::tr("以后再说")}};
    return request;
}

} // namespace

void Tfrmmain::askAboutUnsavedPages()
{
    const std::vector<PageStore::DeadRun> runs = m_service.recovery().deadRuns();
    if (runs.empty())
        return;
    int pages = 0;
    QStringList folders;   // oldest first: recovered pages append in the order they were scanned
    for (const PageStore::DeadRun& run : runs) {
        pages += run.pages;
        folders.prepend(run.folder);
    }
    Prompts::current().askLater(this, unsavedPagesQuestion(pages), [this, folders](PromptButton answer) {
        for (const QString& folder : folders) {
            if (answer == PromptButton::Yes)
                m_service.recovery().recover(folder);
            else if (answer == PromptButton::No)
                m_service.recovery().discard(folder);
        }
    });
}

void Tfrmmain::recoverFromTray()
{
    const std::vector<PageStore::DeadRun> runs = m_service.recovery().deadRuns();
    if (runs.empty()) {
        Prompts::inform(this, QApplication::applicationDisplayName(), tr("没有未保存的页面可以恢复。"));
        return;
    }
    const PageStore::DeadRun run = runs.front();
    Prompts::current().askLater(this, unsavedPagesQuestion(run.pages), [this, run](PromptButton answer) {
        if (answer == PromptButton::Yes)
            m_service.recovery().recover(run.folder);
        else if (answer == PromptButton::No)
            m_service.recovery().discard(run.folder);
        else
            return;   // later: the others wait too
        // The next older run, if any, is asked about in turn.
        if (!m_service.recovery().deadRuns().empty())
            recoverFromTray();
    });
}

void Tfrmmain::showScanWindow()
{
    show();
    showMaximized();
    raise();
    activateWindow();
}

void Tfrmmain::showTrustedSites()
{
    // Not modal: the commands of connected pages go on while it is open.
    auto* dialog = new TrustedSitesDialog(m_service.trust(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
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
    request.text = aboutText(QCoreApplication::applicationVersion(), m_service.webSocketPorts(), m_service.httpPorts());
    Prompts::current().askLater(this, request, [](PromptButton) {});
}

void Tfrmmain::quit()
{
    // Not QCoreApplication::quit(): it first asks every visible window to close, and this
    // window only hides on close, which cancels the quit; an open question would be closed as
    // a refusal too. A modal dialog runs an event loop of its own: rejecting it lets the code
    // waiting on it take its cancel path. exit() then leaves every loop, and a loop started
    // after it returns at once.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    }
    QCoreApplication::exit(0);
}

void Tfrmmain::setQuestionWaiting(bool waiting)
{
    if (waiting == m_questionWaiting)
        return;
    m_questionWaiting = waiting;
    TrayIcon1->setIcon(waiting ? waitingTrayImage() : trayImage());
    TrayIcon1->setToolTip(waiting ? tr("有网站等待批准") : tr("tavimo扫描程序"));
}

void Tfrmmain::closeEvent(QCloseEvent* event)
{
    hide();
    event->ignore();
}

void Tfrmmain::showEvent(QShowEvent* event)
{
    if (!m_centred) {
        m_centred = true;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    QMainWindow::showEvent(event);
}

} // namespace tavimo
