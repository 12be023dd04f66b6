#include <QtWidgets/QDialog>
#include "page/Page.h"
#include <platform/scanner/Device.h>
