#pragma once
// The session's log category, "tavimo.session": warnings go to the log file (platform/LogFile.h), debug messages only with TAVIMO_DEBUG.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace tavimo {

// Logs the exception being handled (call it inside a catch block) as "<where> failed: <what>".
void logFailure(const char* where);

} // namespace tavimo
