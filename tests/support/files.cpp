/*
 * Gives tests one set of functions for what differs between Windows and POSIX systems: user
 * folders, the login entry, processes and file system features. The portable helpers come first,
 * then each platform's version of the others, so a changed contract has to be kept on both sides.
 * foldersIn() and userEnvironment() must agree on the folder names below the root, or a started
 * program would look elsewhere than the test does.
 */
#include "tests/support/files.h"

#include "app/build_info.h"

#ifdef _WIN32
#include <windows.h>
// Needs the types of <windows.h>.
#include <sddl.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#endif

#include <fstream>
#include <memory>
#include <vector>

namespace vantrel::testing {

Folders foldersIn(const fs::path& root) {
#ifdef _WIN32
  // The values are matched to the members of Folders by position, here and in the other branch, so
  // their order must follow the struct.
  const Folders folders{root / "config" / "vantrel",        root / "cache" / "vantrel",
                        root / "cache" / "vantrel" / "bin", fs::path(),
                        root / "cache" / "vantrel",         fs::path()};
#else
  const Folders folders{root / "config" / "vantrel",        root / "cache" / "vantrel",
                        root / "cache" / "vantrel" / "bin", root / "config" / "autostart",
                        root / "state" / "vantrel",         fs::path()};
#endif
  // The mode is set explicitly because newly made folders follow the umask. On Windows the state
  // folder is the cache folder, so that one is created there.
  for (const fs::path& made : {folders.config, folders.state}) {
    fs::create_directories(made);
    fs::permissions(made, fs::perms::owner_all);
  }
  return folders;
}

// insert() replaces inherited values, so for these variables the started program does not see the
// real user's folders.
QProcessEnvironment userEnvironment(const fs::path& root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const auto set = [&env, &root](const char* name, const char* folder) {
    env.insert(QString::fromLatin1(name), QString::fromStdString(pathToUtf8(root / folder)));
  };
#ifdef _WIN32
  set("APPDATA", "config");
  set("LOCALAPPDATA", "cache");
  set("USERPROFILE", "home");
#else
  set("HOME", "home");
  set("XDG_CONFIG_HOME", "config");
  set("XDG_CACHE_HOME", "cache");
  set("XDG_STATE_HOME", "state");
#endif
  return env;
}

// Binary mode keeps line ends as they are on disk. Reading to the end, without asking for the size
// first, also works for files in /proc, which report a size of 0.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A missing file gives 07777, not 0: its status holds perms::unknown, of which the mask leaves all
// twelve bits.
unsigned modeOf(const fs::path& path) {
  std::error_code ec;
  return static_cast<unsigned>(fs::status(path, ec).permissions() & fs::perms::mask);
}

QStringList messages(const Logger& log) {
  QStringList out;
  for (const auto& line : log.recent()) {
    // The timestamp is 10 + 1 + 8 + 1 = 20 characters. A line shorter than that would make
    // substr() throw.
    out << QString::fromStdString(line.substr(20));  // after "YYYY-MM-DD HH:MM:SS "
  }
  return out;
}

#ifdef _WIN32
namespace {
constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}  // namespace

// Without buffers the call only tests that the value exists and is text.
bool hasLoginEntry(const Folders&) {
  return RegGetValueW(HKEY_CURRENT_USER, runKey, L"Vantrel", RRF_RT_REG_SZ, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

// The key is opened with just the rights to read and replace its access list. The handle keeps
// them once the key is read-only, which is how the returned function can restore the old list.
// That function also closes the handle, so it is for one call.
std::function<void()> refuseLoginEntry(const Folders&) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, READ_CONTROL | WRITE_DAC, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    qFatal("cannot open the Run key");
  }
  DWORD size = 0;
  // This call has no buffer and only reports the size needed, so its result is not checked.
  RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  auto before = std::make_shared<std::vector<BYTE>>(size);
  PSECURITY_DESCRIPTOR readOnly = nullptr;
  // Everyone may read the key, nobody may change it; its owner may still set its access back.
  if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, before->data(), &size) != ERROR_SUCCESS ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                            &readOnly, nullptr) ||
      RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, readOnly) != ERROR_SUCCESS) {
    qFatal("cannot make the Run key read-only");
  }
  LocalFree(readOnly);
  return [key, before] {
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, before->data());
    RegCloseKey(key);
  };
}

// An ended process can still be opened while someone holds a handle to it, so opening proves
// nothing. Its handle is signalled from the end on, and a wait of 0 ms reads that without
// blocking.
bool processGone(qint64 pid) {
  HANDLE process = pid > 0 ? OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)) : nullptr;
  if (process == nullptr) {
    return true;
  }
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

bool killHard(qint64 pid) {
  HANDLE process =
      pid > 0 ? OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)) : nullptr;
  if (process == nullptr) {
    return false;
  }
  // This only starts the ending and returns; processGone() tells when it is complete.
  const bool killed = TerminateProcess(process, 137) != 0;
  CloseHandle(process);
  return killed;
}

bool limitFileSize(std::optional<std::uint64_t>) {
  return false;
}

// Compares the root of the volume that holds the place with S:, ignoring case. A place on S:
// itself gets none, since a rename would work there.
std::optional<fs::path> otherFileSystem(const fs::path& place) {
  const fs::path drive = L"S:\\";
  wchar_t root[MAX_PATH] = {};
  if (GetDriveTypeW(drive.c_str()) == DRIVE_NO_ROOT_DIR ||
      !GetVolumePathNameW(fs::absolute(place).c_str(), root, MAX_PATH) ||
      _wcsicmp(root, drive.c_str()) == 0) {
    return std::nullopt;
  }
  return drive;
}

bool makeFolderLink(const fs::path& target, const fs::path& link) {
  // libstdc++ makes no links on Windows.
  return CreateSymbolicLinkW(
             link.c_str(), target.c_str(),
             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

// The windows are collected first and told afterwards, in two rounds. The callback captures
// nothing, as EnumWindows takes a plain function pointer, so the list travels through the
// parameter. True means that windows were found; their answers are not looked at.
bool askToEnd(qint64 pid) {
  struct Found {
    DWORD pid;
    std::vector<HWND> windows;
  } found{static_cast<DWORD>(pid), {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* f = reinterpret_cast<Found*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == f->pid) {
          f->windows.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  // First whether it may, then that it does, as Windows asks at sign-out.
  DWORD_PTR answer = 0;
  for (HWND window : found.windows) {
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                        &answer);
  }
  for (HWND window : found.windows) {
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000,
                        &answer);
  }
  return !found.windows.empty();
}

// Wine's ntdll exports this function and Windows' own does not.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
bool hasLoginEntry(const Folders& folders) {
  return fs::exists(folders.loginEntries / (std::string(appId) + ".desktop"));
}

// A file where the folder should be.
std::function<void()> refuseLoginEntry(const Folders& folders) {
  // Only the parent is created, which leaves the folder's own name free for the file. Unlike
  // permission bits, this stops root too. The returned function keeps its own copy of the path, so
  // the Folders object need not outlive it.
  fs::create_directories(folders.loginEntries.parent_path());
  std::ofstream(folders.loginEntries) << "a file where the folder should be";
  return [folder = folders.loginEntries] { fs::remove(folder); };
}

bool processGone(qint64 pid) {
  // Signal 0 delivers nothing and only checks for the process.
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
    return true;
  }
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The program's name stands in parentheses and may itself hold a ")", so the last one counts: in
  // "42 (a) b) Z 1" the state is two characters after it. Z is a zombie, ended but not yet
  // collected by its parent. A stat that cannot be read counts as still running.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool killHard(qint64 pid) {
  // The check of the pid matters: kill() takes 0 and negative numbers for whole groups of
  // processes.
  return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool limitFileSize(std::optional<std::uint64_t> bytes) {
  // A write past the limit then fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit moves. The hard one stays unlimited, so that a later call can raise the
  // soft limit again without privileges. Child processes inherit both the limit and the ignored
  // signal.
  const rlimit limit{bytes ? rlim_t(*bytes) : RLIM_INFINITY, RLIM_INFINITY};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Device numbers tell file systems apart. The place must exist, or there is no answer.
std::optional<fs::path> otherFileSystem(const fs::path& place) {
  struct stat here{}, shm{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(place.c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev) {
    return std::nullopt;
  }
  return fs::path("/dev/shm");
}

bool makeFolderLink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  return !ec;
}

bool askToEnd(qint64 pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

bool underWine() {
  return false;
}
#endif

}  // namespace vantrel::testing
