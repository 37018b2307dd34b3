#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/context.h"
#include "app/error.h"

class QFile;

namespace vantrel {

namespace fs = std::filesystem;

// Paths are built from and printed as UTF-8 through these two, whatever the platform's narrow
// encoding is.
fs::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const fs::path& path);

// "op path: reason", the reason in lower case as the platform words it. Every file write reports
// through here with the errno of the call that failed, read before anything else can change it.
Error osError(std::string_view op, const fs::path& path, std::error_code code);
Error osError(std::string_view op, const fs::path& path, int errnum);

// Reads a whole regular file; refuses one larger than `maxBytes`, and a pipe, device or folder in
// its place without waiting for it.
Result<std::string> readFile(const fs::path& path, std::uintmax_t maxBytes);

// A new name for a hidden temporary beside `path`, which becomes `path` once it is whole:
// ".<stem>.tmp-<8 hex digits><extension>". Only one Vantrel runs per user, so every such name in
// a folder of Vantrel's that no step of the running program is writing is left over from a crash.
fs::path temporarySibling(const fs::path& path);
// The name of the file that a temporary named `name` was to become ("trimmed.mp4" for
// ".trimmed.tmp-0a1b2c3d.mp4"); also for ".<name>.tmp-<8 hex digits>", the form of earlier
// versions. None for any other name.
std::optional<std::string> temporaryTarget(std::string_view name);

// Writes `data` to a temporary file beside `path` and renames it over `path`, so the old file
// stays whole when anything fails. The file gets `perms` from its creation on.
Result<void> writeFileAtomic(const fs::path& path, std::string_view data, fs::perms perms);

// Appends `data` in one write, creating the file with `perms` when it is missing.
Result<void> appendFile(const fs::path& path, std::string_view data, fs::perms perms);

// Opens `file` on `path` for unbuffered appending, creating it with `perms` when it is missing,
// for a writer that keeps it open. A failure is worded as every other file error here, which
// Qt's own open does not do on Windows.
Result<void> openForAppend(QFile& file, const fs::path& path, fs::perms perms);

// Copies `src` into a temporary beside `dst`, flushes it to the disk and renames it to `dst`, so
// that `dst` is never a partial copy, not even after a crash. The copy gets the mode that the
// user's umask gives new files. A failure leaves `src` and any earlier `dst` as they were; so does
// cancelling `ctx`, which ends the copy within a second.
Result<void> copyFile(const Context& ctx, const fs::path& src, const fs::path& dst);

// Renames, or copies (copyFile) and removes the source when a rename cannot be done; cancelled
// as copyFile is.
Result<void> moveFile(const Context& ctx, const fs::path& src, const fs::path& dst);

// Creates `path` and its missing parents with `perms`; an existing folder is fine.
Result<void> makeDirAll(const fs::path& path, fs::perms perms);

// Renames a file that cannot be used to "<name>.unusable-YYYYMMDD-HHMMSS" beside it (a number
// added when that is taken), so that nothing written in its place destroys it. The new path.
Result<fs::path> moveAsideUnusable(const fs::path& path);

}  // namespace vantrel
