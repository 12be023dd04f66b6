// tavimo: lets a web page on this machine drive a document scanner.

#include "platform/LogFile.h"
#include "platform/QuitOnSignal.h"
#include "platform/SingleInstance.h"
#include "shell/CommandLine.h"
#include "shell/UiLanguage.h"
#include "shell/pfrmmain.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display there is nothing to show: run headless rather than fail to start.
void chooseHeadlessWhenNoDisplay()
{
    if (std::getenv("QT_QPA_PLATFORM"))
        return;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace

int main(int argc, char* argv[])
{
    chooseHeadlessWhenNoDisplay();
    // Warnings go to the log file; TAVIMO_DEBUG adds every message on stderr (see LogFile.h).
    tavimo::installLogFile();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavimo"));
    QApplication::setApplicationVersion(QStringLiteral(TAVIMO_VERSION));
    tavimo::installUiTranslation();

    // --help and --version answer even while another instance runs.
    const tavimo::CommandLine commandLine = tavimo::parseCommandLine(QApplication::arguments());
    if (commandLine.exitNow) {
        std::fputs(commandLine.output.toUtf8().constData(), stdout);
        return 0;
    }

    // One instance per user: a second start ends at once, before any listener is bound.
    tavimo::SingleInstance instance("tavimoh5service");
    if (!instance.acquired())
        return 0;

    QApplication::setApplicationDisplayName(QCoreApplication::translate("main", "扫描程序助手"));
    QApplication::setQuitOnLastWindowClosed(false);
    tavimo::quitOnTerminationSignals();

    tavimo::Tfrmmain frmmain(commandLine.arguments);
    frmmain.FormCreate();
    return app.exec();
}
