#pragma once

// The shutdown of the core, for the tests; the program does it in steps of its own.

#include "app/startup.h"

namespace vantrel {

// Cancels everything and closes the log.
void shutdownCore(Core& core);

}  // namespace vantrel
