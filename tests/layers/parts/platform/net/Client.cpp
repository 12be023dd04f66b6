#include <platform/scanner/Device.h>
