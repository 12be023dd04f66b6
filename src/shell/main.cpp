// tavimo: lets a web page on this machine drive a document scanner.
//
// The composition root: makes the service and, unless it runs headless, the window and the tray
// that show it.

#include "platform/LogFile.h"
#include "platform/QuitOnSignal.h"
#include "platform/SingleInstance.h"
#include "service/Service.h"
#include "shell/CommandLine.h"
#include "shell/SiteApproval.h"
#include "shell/StartupParameters.h"
#include "shell/UiLanguage.h"
#include "shell/MainWindow.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// Without a display there is nothing to show: run on the offscreen platform rather than fail
// to start. Headless there is never anything to show.
void chooseOffscreenWhenNoDisplay(bool headless)
{
    if (std::getenv("QT_QPA_PLATFORM"))
        return;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (headless || ((!x11 || !*x11) && (!wayland || !*wayland)))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The service alone: no window, no tray, no widgets. Sites not approved in the trust files are
// refused for the run, since nobody is there to ask.
int runHeadless(const QStringList& arguments)
{
    // Dates and times never follow the user's regional settings.
    QLocale::setDefault(QLocale::c());
    tavimo::quitOnTerminationSignals();
    tavimo::Service service;
    auto approval = std::make_unique<tavimo::SiteApproval>(service.trust(), tavimo::SiteApproval::Questions::None);
    tavimo::net::AdmissionPolicy policy = approval->policy();
    service.setAdmission(std::move(policy), std::move(approval));
    service.start([&service, arguments] {
        if (arguments.size() != 1)
            return;
        try {
            tavimo::applyStartupParameters(service.session(), {}, arguments.front());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    });
    return QCoreApplication::exec();
}

int runWithWindow(const QStringList& arguments)
{
    QApplication::setQuitOnLastWindowClosed(false);
    tavimo::Service service;
    auto approval = std::make_unique<tavimo::SiteApproval>(service.trust());
    tavimo::SiteApproval* questions = approval.get();
    tavimo::net::AdmissionPolicy policy = approval->policy();
    service.setAdmission(std::move(policy), std::move(approval));
    tavimo::Tfrmmain frmmain(service, arguments);
    // The tray icon shows while a site waits for the user's answer.
    QObject::connect(questions, &tavimo::SiteApproval::waitingChanged, &frmmain, &tavimo::Tfrmmain::setQuestionWaiting);
    tavimo::quitOnTerminationSignals([&frmmain] { frmmain.quit(); });
    frmmain.FormCreate();
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    const bool headless = tavimo::headlessRequested(argc, argv);
    chooseOffscreenWhenNoDisplay(headless);
    // Warnings go to the log file; TAVIMO_DEBUG adds every message on stderr (see LogFile.h).
    tavimo::installLogFile();
    // Headless nothing needs widgets: QImage, fonts and PDF pages need QtGui only.
    std::unique_ptr<QGuiApplication> app =
        headless ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavimo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVIMO_VERSION));
    tavimo::installUiTranslation();

    // --help and --version answer even while another instance runs.
    const tavimo::CommandLine commandLine = tavimo::parseCommandLine(QCoreApplication::arguments());
    if (commandLine.exitNow) {
        std::fputs(commandLine.output.toUtf8().constData(), stdout);
        return 0;
    }

    // One instance per user: a second start ends at once, before any listener is bound.
    tavimo::SingleInstance instance("tavimoh5service");
    if (!instance.acquired())
        return 0;

    QGuiApplication::setApplicationDisplayName(QCoreApplication::translate("main", "扫描程序助手"));
    return headless ? runHeadless(commandLine.arguments) : runWithWindow(commandLine.arguments);
}
