#pragma once

#include <sys/types.h>

#include <string>

#include "app/fs.h"

namespace vantrel::test {

// The whole file; empty when it cannot be read.
std::string slurp(const fs::path& path);
// The permission bits of a file or folder.
unsigned modeOf(const fs::path& path);
// True once the process has ended (a zombie counts as ended).
bool processGone(pid_t pid);

}  // namespace vantrel::test
