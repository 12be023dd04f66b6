/*
 * Defines the session log category, enabled from info level up, and logs whatever exception is
 * being handled.
 */
#include "session/SessionLog.h"

#include <exception>

Q_LOGGING_CATEGORY(lcSession, "tavimo.session", QtInfoMsg)

namespace tavimo {

void logFailure(const char* where)
{
    try {
        // Rethrowing the active exception lets the handlers below match its type.
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcSession) << where << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcSession) << where << "failed";
    }
}

} // namespace tavimo
