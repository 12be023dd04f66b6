#pragma once
// The scanner access's log category, "tavimo.scan": quiet unless TAVIMO_DEBUG is set.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcScan)
