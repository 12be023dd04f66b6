#include "page/Page.h"
#include "session/ScanSession.h"
