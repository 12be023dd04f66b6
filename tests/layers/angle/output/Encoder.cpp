#include <session/ScanSession.h>
