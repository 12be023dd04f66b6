/*
 * Defines lcShell; by default it passes info messages and above, and drops debug messages.
 */
#include "shell/ShellLog.h"

Q_LOGGING_CATEGORY(lcShell, "tavimo.shell", QtInfoMsg)
