#include "page/Page.h"
#include "output/Encoder.h"
#include <QImage>
