#pragma once
// The scanner access's log category, "tavimo.scan": warnings go to the log file (platform/LogFile.h), debug messages only with TAVIMO_DEBUG.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcScan)
