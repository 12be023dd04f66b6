#pragma once
// The service's log category, "tavimo.service": quiet unless TAVIMO_DEBUG is set.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcService)
