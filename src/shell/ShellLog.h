#pragma once
// The shell's log category, "tavimo.shell": quiet unless TAVIMO_DEBUG is set.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcShell)
