#pragma once
// The command line: "--help" and "--version" answer and end the program; "--headless" first runs
// the service without window and tray; "--recover" first (or right after "--headless") brings
// back the pages of the newest run that ended without cleaning up; anything else is left exactly as given, so the one start-up parameters argument ("key=value&key=value") keeps its
// form, whatever characters it holds.

#include <QString>
#include <QStringList>

namespace tavimo {

struct CommandLine {
    bool headless = false;      // --headless came first (it is not among `arguments`)
    bool recover = false;       // --recover came first, or after --headless (not among `arguments`)
    bool exitNow = false;       // --help or --version: print `output` to stdout and end
    QString output;
    QStringList arguments;      // the arguments without the program name, as given
};

// arguments: as QCoreApplication::arguments(), the program first. Needs the application's
// name and version set.
CommandLine parseCommandLine(const QStringList& arguments);

// Whether the first argument is "--headless"; before the application object exists (it decides
// which one is made).
bool headlessRequested(int argc, char* argv[]);

} // namespace tavimo
