#pragma once

#include "app/fs.h"

namespace vantrel {

// The running program file; an empty path when it cannot be determined.
fs::path executablePath();
// The folder of the running program file; "." when it cannot be determined.
fs::path executableDir();
// "vantrel" in the user's configuration folder, created 0700 on every call; the executable
// folder when that cannot be determined or created.
fs::path configDir();
// "vantrel" in the user's cache folder, not created; the executable folder when the cache
// folder cannot be determined.
fs::path dataDir();
// The user's cache folder itself, or an empty path when it cannot be determined.
fs::path userCacheDir();

}  // namespace vantrel
