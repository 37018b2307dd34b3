#include "app/folders.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QtGlobal>

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace vantrel {

namespace {

fs::path fromQString(const QString& text) {
  return text.isEmpty() ? fs::path() : pathFromUtf8(text.toStdString());
}

// Only an absolute folder can be trusted as the user's.
fs::path absoluteOrEmpty(const fs::path& path) {
  return path.is_absolute() ? path : fs::path();
}

fs::path userConfigDir() {
#ifdef _WIN32
  return absoluteOrEmpty(fromQString(qEnvironmentVariable("APPDATA")));
#elif defined(__APPLE__)
  return absoluteOrEmpty(
      fromQString(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
#else
  return absoluteOrEmpty(
      fromQString(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
#endif
}

fs::path userCacheDir() {
#ifdef _WIN32
  return absoluteOrEmpty(fromQString(qEnvironmentVariable("LOCALAPPDATA")));
#else
  return absoluteOrEmpty(
      fromQString(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));
#endif
}

// Where the log goes: the platform's folder for state that is not settings and not a cache.
// None on macOS, whose log stays with the settings.
fs::path userStateDir() {
#ifdef _WIN32
  return userCacheDir();
#elif defined(__APPLE__)
  return {};
#else
  // Qt names no such folder before 6.7; a relative value is no user's folder.
  fs::path named = absoluteOrEmpty(fromQString(qEnvironmentVariable("XDG_STATE_HOME")));
  if (!named.empty()) {
    return named;
  }
  const fs::path home = absoluteOrEmpty(fromQString(QDir::homePath()));
  return home.empty() ? fs::path() : home / ".local" / "state";
#endif
}

// Outside the cache, so that users find their videos and cleaners leave them alone.
fs::path userVideosDir() {
  return absoluteOrEmpty(
      fromQString(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)));
}

}  // namespace

fs::path executablePath() {
  std::error_code ec;
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) {
    return {};
  }
  buf.resize(n);
  fs::path exe(buf);
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    return {};
  }
  fs::path exe = fs::weakly_canonical(fs::path(buf.c_str()), ec);
#else
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // A program file replaced while it runs, as by a package upgrade, reads with this suffix;
  // its path is still where the program is found.
  constexpr std::string_view replaced = " (deleted)";
  if (!ec && exe.native().ends_with(replaced)) {
    exe = exe.native().substr(0, exe.native().size() - replaced.size());
  }
#endif
  if (ec || !exe.has_parent_path()) {
    return {};
  }
  return exe;
}

fs::path executableDir() {
  const fs::path exe = executablePath();
  return exe.empty() ? fs::path(".") : exe.parent_path();
}

fs::path thumbnailFolder(const fs::path& configDir) {
  return configDir / "thumbnails";
}

Folders userFolders() {
  Folders folders;
  const fs::path config = userConfigDir();
  if (!config.empty() && makeDirAll(config / "vantrel", fs::perms::owner_all)) {
    folders.config = config / "vantrel";
  } else {
    folders.config = executableDir();
  }
  const fs::path state = userStateDir();
  if (!state.empty() && makeDirAll(state / "vantrel", fs::perms::owner_all)) {
    folders.state = state / "vantrel";
  } else {
    folders.state = folders.config;
  }
  const fs::path cache = userCacheDir();
  folders.data = cache.empty() ? executableDir() : cache / "vantrel";
  if (!cache.empty()) {
    folders.managedBin = cache / "vantrel" / "bin";
  }
  if (const fs::path videos = userVideosDir(); !videos.empty()) {
    folders.videos = videos / "Vantrel";
  }
#ifdef __APPLE__
  const fs::path home = absoluteOrEmpty(fromQString(QDir::homePath()));
  if (!home.empty()) {
    folders.loginEntries = home / "Library" / "LaunchAgents";
  }
#elif !defined(_WIN32)
  if (!config.empty()) {
    folders.loginEntries = config / "autostart";
  }
#endif
  return folders;
}

}  // namespace vantrel
