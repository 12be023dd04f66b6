#pragma once
// Logging of page encoding and documents ("tavimo.output"): debug messages are off unless
// enabled by rules.

#include <QLoggingCategory>

namespace tavimo {
Q_DECLARE_LOGGING_CATEGORY(lcOutput)
}
