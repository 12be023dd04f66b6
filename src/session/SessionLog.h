#pragma once
// The session's log category, "tavimo.session": quiet unless TAVIMO_DEBUG is set.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSession)
