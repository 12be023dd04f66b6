#pragma once
// Logging of the page layer ("tavimo.page"): debug messages are off unless enabled by rules.

#include <QLoggingCategory>

namespace tavimo {
Q_DECLARE_LOGGING_CATEGORY(lcPage)
}
