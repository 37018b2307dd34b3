#pragma once

// The texts of the start-at-login entries, for the tests.

#include "app/start_at_login.h"

namespace vantrel {

// The texts of the Linux and macOS entries for `program`, built on every platform. A path that
// no desktop session could start from is an error.
Result<std::string> autostartEntry(const fs::path& program);
std::string launchAgent(const fs::path& program);

}  // namespace vantrel
