/*
 * Defines the protocol category, with info messages on by default and debug messages off.
 */
#include "protocol/ProtocolLog.h"

Q_LOGGING_CATEGORY(lcProtocol, "tavimo.protocol", QtInfoMsg)
