#pragma once

// The choices behind the tool paths, for the tests.

#include "tools/tool_paths.h"

namespace vantrel {

// The configured value when it names a tool of the user's own; otherwise the first candidate
// that is a file; otherwise the configured value (a bare name left to the PATH search).
std::string pickTool(const std::string& configured, const std::string& bareName,
                     const std::vector<fs::path>& candidates);
// The asset for a Linux machine of that processor architecture, as Qt names it.
std::string linuxYtdlpAsset(std::string_view arch);

}  // namespace vantrel
