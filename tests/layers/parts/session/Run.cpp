#include "platform/prompts/Prompts.h"
#include "platform/scanner/Device.h"
