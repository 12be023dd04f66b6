#include "session/SessionLog.h"

#include <exception>

Q_LOGGING_CATEGORY(lcSession, "tavimo.session", QtInfoMsg)

namespace tavimo {

void logFailure(const char* where)
{
    try {
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcSession) << where << "failed:" << e.what();
    } catch (...) {
        qCDebug(lcSession) << where << "failed";
    }
}

} // namespace tavimo
