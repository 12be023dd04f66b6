#include "platform/Lock.h"
#include <page/Page.h>
#include <boost/asio.hpp>
