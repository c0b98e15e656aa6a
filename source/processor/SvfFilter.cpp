#include "SvfFilter.h"
