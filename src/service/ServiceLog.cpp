/*
 * Defines the service's log category; info messages and above are on by default.
 */
#include "service/ServiceLog.h"

Q_LOGGING_CATEGORY(lcService, "tavimo.service", QtInfoMsg)
