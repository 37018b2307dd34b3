#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/error.h"

namespace vantrel {

namespace fs = std::filesystem;

// Paths are built from and printed as UTF-8 through these two, whatever the platform's narrow
// encoding is.
fs::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const fs::path& path);

// "op path: reason", the reason in lower case as the platform words it.
Error osError(std::string_view op, const fs::path& path, std::error_code code);
Error osError(std::string_view op, const fs::path& path, int errnum);

// Reads a whole file; refuses one larger than `maxBytes`.
Result<std::string> readFile(const fs::path& path, std::uintmax_t maxBytes);

// Writes `data` to a temporary file beside `path` and renames it over `path`, so the old file
// stays whole when anything fails. The file gets `perms` from its creation on.
Result<void> writeFileAtomic(const fs::path& path, std::string_view data, fs::perms perms);

// Appends `data` in one write, creating the file with `perms` when it is missing.
Result<void> appendFile(const fs::path& path, std::string_view data, fs::perms perms);

// Creates `path` and its missing parents with `perms`; an existing folder is fine.
Result<void> makeDirAll(const fs::path& path, fs::perms perms);

// Renames a file that cannot be used to "<name>.unusable-YYYYMMDD-HHMMSS" beside it (a number
// added when that is taken), so that nothing written in its place destroys it. The new path.
Result<fs::path> moveAsideUnusable(const fs::path& path);

}  // namespace vantrel
