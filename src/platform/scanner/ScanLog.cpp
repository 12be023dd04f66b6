/*
 * Defines lcScan; debug messages are off by default.
 */
#include "platform/scanner/ScanLog.h"

Q_LOGGING_CATEGORY(lcScan, "tavimo.scan", QtInfoMsg)
