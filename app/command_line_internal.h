#pragma once

// The pieces of the command line that its tests check.

#include "app/command_line.h"

namespace vantrel {

// The usage and the options, for --help.
std::string helpText();

}  // namespace vantrel
