#pragma once
#include "page/Other.h"
