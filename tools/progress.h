#pragma once

// Only for the includes that still name it; include the header of what you use instead.
#include "tools/timestamps.h"
