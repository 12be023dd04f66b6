#pragma once
// The shell's log category, "tavimo.shell": warnings go to the log file (platform/LogFile.h), debug messages only with TAVIMO_DEBUG.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcShell)
