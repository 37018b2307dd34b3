#pragma once

// Pieces of the channel lookup and catalog, for their tests.

#include "vods/channel.h"

namespace vantrel {

// The last non-blank line of a tool's output, trimmed; "no output" when there is none.
std::string lastLine(std::string_view output);

std::vector<std::string> seedArgs(const Config& cfg, const Bookkeeping& books);

}  // namespace vantrel
