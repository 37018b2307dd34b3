#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/folders.h"
#include "app/fs.h"
#include "app/logger.h"

namespace vantrel::testing {

// Vantrel's folders below `root`, laid out as a user's are: "config/vantrel" and "state/vantrel"
// (created 0700, as start-up makes them), "cache/vantrel", "cache/vantrel/bin" and
// "config/autostart" (not created). On Windows the log's folder is the cache's, and there is
// no folder of login entries. No Videos folder, so that the defaults keep the output in the
// data folder.
Folders foldersIn(const fs::path& root);
// The environment of a program started from a test whose user folders are below `root`, as
// foldersIn() lays them out: the platform's variables for them set, the rest as the test's. The
// home folder is "home", so that the desktop's Videos folder is below `root` too.
QProcessEnvironment userEnvironment(const fs::path& root);
// The whole file; empty when it cannot be read.
std::string slurp(const fs::path& path);
// The permission bits of a file or folder.
unsigned modeOf(const fs::path& path);
// Whether files have POSIX permission bits, and processes a limit of the size of the files they
// write. Windows has neither (a file's access follows its folder's), so the modes our code sets
// and a disk that fills up are checked on POSIX systems only.
#ifdef _WIN32
inline constexpr bool posixModes = false;
inline constexpr bool fileSizeLimits = false;
#else
inline constexpr bool posixModes = true;
inline constexpr bool fileSizeLimits = true;
#endif
// Makes every file this process and the tools it starts from now on write fail past `bytes`,
// as on a disk that fills up; nullopt lifts the limit. False where the system has no such limit
// (fileSizeLimits), and when it could not be set.
bool limitFileSize(std::optional<std::uint64_t> bytes);
// A folder on a file system other than that of `place`, which a file cannot be renamed across:
// /dev/shm, or in the Windows tests' Wine prefix the drive S: that it maps there. None where
// there is no such folder.
std::optional<fs::path> otherFileSystem(const fs::path& place);
// Makes `link` a symbolic link to the folder `target`; false when the system refuses.
bool makeFolderLink(const fs::path& target, const fs::path& link);
// A path as UTF-8 text, for a test's messages.
inline std::string shown(const fs::path& path) {
  return pathToUtf8(path);
}
// The file of the program `name` in `dir`, as this system names programs ("name.exe" on
// Windows).
inline fs::path programIn(const fs::path& dir, const std::string& name) {
#ifdef _WIN32
  return dir / pathFromUtf8(name + ".exe");
#else
  return dir / pathFromUtf8(name);
#endif
}
// Whether the session starts Vantrel at login: its entry is in `folders.loginEntries`, or, on
// Windows, its value under the user's Run key.
bool hasLoginEntry(const Folders& folders);
// Makes every write of the login entry fail, as a folder or registry key that the user may not
// change does, until the returned function is called. On Windows it holds the Run key of the
// whole user: tests that touch it share the "login_entry" lock of ctest.
std::function<void()> refuseLoginEntry(const Folders& folders);
// The log's recent messages without their timestamps.
QStringList messages(const Logger& log);
// True once the process has ended (a zombie counts as ended).
bool processGone(qint64 pid);
// Ends the process at once, as a crash or a power cut would: no handler of its own runs.
bool killHard(qint64 pid);
// Asks the process to end as the system does when the user signs out or shuts down: SIGTERM,
// or on Windows the end of the session told to each of its top-level windows. False when it
// could not be told.
bool askToEnd(qint64 pid);
// True in a Windows program that Wine runs: a test that meets a gap of Wine's skips only there.
bool underWine();

}  // namespace vantrel::testing
