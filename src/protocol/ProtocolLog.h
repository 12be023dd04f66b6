#pragma once
// The protocol's log category, "tavimo.protocol": quiet unless TAVIMO_DEBUG is set.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcProtocol)
