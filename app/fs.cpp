#include "app/fs.h"
#include "app/fs_internal.h"

#include "app/text.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <stdio.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vantrel {

// On Windows the library's own conversions throw on a bad sequence (a stray byte in a setting, a
// lone surrogate in a file name); Qt's replace it with U+FFFD instead.
fs::path pathFromUtf8(std::string_view utf8) {
#ifdef _WIN32
  return fs::path(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdWString());
#else
  const std::u8string u8(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  return fs::path(u8);
#endif
}

std::string pathToUtf8(const fs::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.native()).toStdString();
#else
  const std::u8string u8 = path.u8string();
  return {reinterpret_cast<const char*>(u8.data()), u8.size()};
#endif
}

Error osError(std::string_view op, const fs::path& path, std::error_code code) {
  return errorf("{} {}: {}", op, pathToUtf8(path), lowerFirst(code.message()));
}

// errno values belong to the generic category; on Windows the system category would read the same
// number as a Win32 code.
Error osError(std::string_view op, const fs::path& path, int errnum) {
  return osError(op, path, std::error_code(errnum, std::generic_category()));
}

std::errc errcFromWindowsError(uint32_t code) {
  struct Mapping {
    uint32_t code;
    std::errc errc;
  };
  // The codes' values as the platform's headers define them, which other platforms lack.
  static constexpr std::array<Mapping, 26> mappings{{
      {2, std::errc::no_such_file_or_directory},   // ERROR_FILE_NOT_FOUND
      {3, std::errc::no_such_file_or_directory},   // ERROR_PATH_NOT_FOUND
      {4, std::errc::too_many_files_open},         // ERROR_TOO_MANY_OPEN_FILES
      {5, std::errc::permission_denied},           // ERROR_ACCESS_DENIED
      {8, std::errc::not_enough_memory},           // ERROR_NOT_ENOUGH_MEMORY
      {15, std::errc::no_such_device},             // ERROR_INVALID_DRIVE
      {17, std::errc::cross_device_link},          // ERROR_NOT_SAME_DEVICE
      {19, std::errc::read_only_file_system},      // ERROR_WRITE_PROTECT
      {21, std::errc::no_such_device},             // ERROR_NOT_READY
      {32, std::errc::device_or_resource_busy},    // ERROR_SHARING_VIOLATION
      {33, std::errc::device_or_resource_busy},    // ERROR_LOCK_VIOLATION
      {39, std::errc::no_space_on_device},         // ERROR_HANDLE_DISK_FULL
      {53, std::errc::no_such_file_or_directory},  // ERROR_BAD_NETPATH
      {65, std::errc::permission_denied},          // ERROR_NETWORK_ACCESS_DENIED
      {67, std::errc::no_such_file_or_directory},  // ERROR_BAD_NET_NAME
      {80, std::errc::file_exists},                // ERROR_FILE_EXISTS
      {87, std::errc::invalid_argument},           // ERROR_INVALID_PARAMETER
      {112, std::errc::no_space_on_device},        // ERROR_DISK_FULL
      {123, std::errc::invalid_argument},          // ERROR_INVALID_NAME
      {145, std::errc::directory_not_empty},       // ERROR_DIR_NOT_EMPTY
      {170, std::errc::device_or_resource_busy},   // ERROR_BUSY
      {183, std::errc::file_exists},               // ERROR_ALREADY_EXISTS
      {206, std::errc::filename_too_long},         // ERROR_FILENAME_EXCED_RANGE
      {267, std::errc::not_a_directory},           // ERROR_DIRECTORY
      {1224, std::errc::device_or_resource_busy},  // ERROR_USER_MAPPED_FILE
      {1295, std::errc::no_space_on_device},       // ERROR_DISK_QUOTA_EXCEEDED
  }};
  const auto* found = std::find_if(mappings.begin(), mappings.end(),
                                   [code](const Mapping& m) { return m.code == code; });
  // A code outside the table becomes io_error, so the result is never success: 32 gives
  // device_or_resource_busy, 1 gives io_error.
  return found != mappings.end() ? found->errc : std::errc::io_error;
}

namespace {

// File descriptors, so that every write reports the errno of the call that failed. Each of these
// returns -1 with errno set on failure, as the platform's own calls do.
enum class Access { read, readNoWait, createNew, append };

#ifdef _WIN32

// A file this program reads stays open to being replaced or removed, as on POSIX systems: the
// C runtime's own open would keep an atomic write of the same file from renaming over it.
int openForReading(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = static_cast<int>(errcFromWindowsError(::GetLastError()));
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
  }
  return fd;
}

int openFd(const fs::path& path, Access access, fs::perms) {
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (access) {
    case Access::read:
    case Access::readNoWait:
      return openForReading(path);
    case Access::createNew:
      flags |= _O_WRONLY | _O_CREAT | _O_EXCL;
      break;
    case Access::append:
      flags |= _O_WRONLY | _O_CREAT | _O_APPEND;
      break;
  }
  return ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}
constexpr size_t maxChunk = size_t{1} << 30;  // the calls count in unsigned int
int64_t readFd(int fd, char* buf, size_t n) {
  return ::_read(fd, buf, static_cast<unsigned>(std::min(n, maxChunk)));
}
int64_t writeFd(int fd, const char* buf, size_t n) {
  return ::_write(fd, buf, static_cast<unsigned>(std::min(n, maxChunk)));
}
int syncFd(int fd) {
  return ::_commit(fd);
}
int closeFd(int fd) {
  return ::_close(fd);
}
// Windows 10's rename that replaces a file even while it is open, as long as whoever opened it
// allowed that (this program's readers do); an older Windows, another file system or Wine
// refuses it, and the plain rename follows.
bool renameReplacingOpen(const fs::path& from, const fs::path& to) {
  // FILE_RENAME_INFO as Windows 10 extends it, with its flags in place of the boolean.
  struct RenameInfo {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD fileNameLength;
    WCHAR fileName[1];
  };
  constexpr DWORD replaceIfExists = 0x1, posixSemantics = 0x2;
  constexpr auto renameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  std::error_code ec;
  fs::path full = fs::absolute(to, ec);
  if (ec) {
    return false;
  }
  const std::wstring target = full.make_preferred().native();
  std::vector<char> buf(sizeof(RenameInfo) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInfo*>(buf.data());
  info->flags = replaceIfExists | posixSemantics;
  info->fileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->fileName, target.data(), target.size() * sizeof(wchar_t));
  HANDLE h = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool renamed =
      ::SetFileInformationByHandle(h, renameInfoEx, info, static_cast<DWORD>(buf.size())) != 0;
  ::CloseHandle(h);
  return renamed;
}

// What a program that holds a file open without sharing it, such as a virus scanner or an
// indexer that has just come across it, answers to its replacement for a moment.
bool heldOpen(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION;
}
constexpr DWORD heldOpenWaitMs = 3000;

int renameFile(const fs::path& from, const fs::path& to) {
  const ULONGLONG giveUpAt = ::GetTickCount64() + heldOpenWaitMs;
  for (;;) {
    if (renameReplacingOpen(from, to) ||
        ::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD code = ::GetLastError();
    if (!heldOpen(code) || ::GetTickCount64() >= giveUpAt) {
      errno = static_cast<int>(errcFromWindowsError(code));
      return -1;
    }
    ::Sleep(50);
  }
}
int removeFile(const fs::path& path) {
  return ::_wremove(path.c_str());
}
fs::file_type fdType(int fd) {
  struct _stat64 st{};
  if (::_fstat64(fd, &st) != 0) {
    return fs::file_type::unknown;
  }
  const auto kind = st.st_mode & _S_IFMT;
  return kind == _S_IFREG   ? fs::file_type::regular
         : kind == _S_IFDIR ? fs::file_type::directory
                            : fs::file_type::unknown;
}

#else

int openFd(const fs::path& path, Access access, fs::perms perms) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::read:
      flags |= O_RDONLY;
      break;
    case Access::readNoWait:  // a pipe put in a file's place would wait for a writer
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case Access::createNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case Access::append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  // The mode counts only when the file is created, and the umask still takes bits from it: 0666
  // under 022 gives 0644.
  return ::open(path.c_str(), flags, static_cast<mode_t>(perms & fs::perms::mask));
}
int64_t readFd(int fd, char* buf, size_t n) {
  return ::read(fd, buf, n);
}
int64_t writeFd(int fd, const char* buf, size_t n) {
  return ::write(fd, buf, n);
}
int syncFd(int fd) {
  return ::fsync(fd);
}
int closeFd(int fd) {
  return ::close(fd);
}
int renameFile(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str());
}
int removeFile(const fs::path& path) {
  return ::unlink(path.c_str());
}
// Asks the open descriptor, not the path, so the answer holds for the file being read even if the
// name now leads elsewhere.
fs::file_type fdType(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    return fs::file_type::unknown;
  }
  return S_ISREG(st.st_mode)   ? fs::file_type::regular
         : S_ISDIR(st.st_mode) ? fs::file_type::directory
                               : fs::file_type::unknown;
}

#endif

// Writes all of `data`; 0, or the errno of the write that failed. A short write is followed by
// another, so a disk that fills up half-way reports its own reason.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const int64_t n = writeFd(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // No progress and no errno: treated as an I/O error, since retrying could loop for ever.
    if (n == 0) {
      return EIO;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// A temporary file that becomes `target` on commit() and is removed when it does not.
class Temporary {
 public:
  Temporary(const fs::path& target, fs::perms perms) : target_(target) {
    // Only a name already taken is worth another try; other errors, such as a missing folder, end
    // the loop at once. After 100 taken names the error is EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = temporarySibling(target);
      fd_ = openFd(path_, Access::createNew, perms);
      if (fd_ >= 0 || errno != EEXIST) {
        break;
      }
    }
    openErr_ = fd_ < 0 ? errno : 0;
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd_ >= 0) {
      closeFd(fd_);
    }
    // When the open failed, `path_` may name somebody else's file, so it is left alone. The close
    // comes first because Windows does not delete a file that the runtime holds open.
    if (!committed_ && openErr_ == 0) {
      removeFile(path_);
    }
  }

  int fd() const { return fd_; }
  // The open error, or 0.
  int openError() const { return openErr_; }

  // Syncs, closes and renames the file over the target.
  Result<void> commit() {
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (syncFd(fd_) != 0) {
      return Unexpected(osError("sync", target_, errno));
    }
    // `fd_` is cleared whatever the close returns, so the destructor does not close the number
    // again when it may already belong to another file. Windows also needs the file closed before
    // the rename.
    const int closed = closeFd(std::exchange(fd_, -1));
    if (closed != 0) {
      return Unexpected(osError("close", target_, errno));
    }
    if (renameFile(path_, target_) != 0) {
      return Unexpected(osError("rename", target_, errno));
    }
    committed_ = true;
    return {};
  }

 private:
  fs::path target_;
  fs::path path_;
  int fd_ = -1;
  int openErr_ = 0;
  bool committed_ = false;
};

// Only a regular file is read: a pipe or a device in a file's place could keep the reader
// waiting, or reading, for ever.
Result<void> requireRegular(const fs::path& path, fs::file_type type) {
  if (type == fs::file_type::directory) {
    return Unexpected(osError("read", path, EISDIR));
  }
  if (type != fs::file_type::regular) {
    return Unexpected(errorf("read {}: not a regular file", pathToUtf8(path)));
  }
  return {};
}

Result<std::string> readAll(int fd, const fs::path& path, std::uintmax_t maxBytes) {
  RETURN_IF_ERROR(requireRegular(path, fdType(fd)));
  std::string data;
  std::vector<char> buf(size_t{64} * 1024);
  for (;;) {
    const int64_t n = readFd(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Unexpected(osError("read", path, errno));
    }
    if (n == 0) {
      return data;
    }
    data.append(buf.data(), static_cast<size_t>(n));
    // Checked after each piece, so at most one 64 KiB buffer beyond the limit is taken in. With a
    // limit of 100000, a file of that size passes as 65536 + 34464 bytes; one more byte is
    // refused.
    if (data.size() > maxBytes) {
      return Unexpected(
          errorf("read {}: file is larger than {} bytes", pathToUtf8(path), maxBytes));
    }
  }
}

}  // namespace

Result<std::string> readFile(const fs::path& path, std::uintmax_t maxBytes) {
  std::error_code ec;
  // If the status cannot be read, the open below goes ahead and reports the reason.
  if (const auto st = fs::status(path, ec); !ec) {
    RETURN_IF_ERROR(requireRegular(path, st.type()));
  }
  // Opened without waiting and checked again: it may have been swapped since.
  const int fd = openFd(path, Access::readNoWait, {});
  if (fd < 0) {
    return Unexpected(osError("open", path, errno));
  }
  auto data = readAll(fd, path, maxBytes);
  closeFd(fd);
  return data;
}

// For /v/clip.mp4 this gives a name like /v/.clip.tmp-0a1b2c3d.mp4. Staying in the same folder
// keeps the later rename on one file system. The name is not reserved; the caller must create the
// file exclusively.
fs::path temporarySibling(const fs::path& path) {
  const std::string name =
      fmt::format(".{}.tmp-{:08x}{}", pathToUtf8(path.stem()),
                  QRandomGenerator::global()->generate(), pathToUtf8(path.extension()));
  return path.parent_path() / pathFromUtf8(name);
}

std::optional<std::string> temporaryTarget(std::string_view name) {
  // Undoes temporarySibling: .clip.tmp-0a1b2c3d.mp4 gives clip.mp4 and .notes.tmp-0a1b2c3d gives
  // notes. It takes exactly eight lower-case hex digits and at most one extension after them, so
  // .clip.tmp-12.mp4 gives nothing.
  static const QRegularExpression pattern(
      QStringLiteral("^\\.(.+)\\.tmp-[0-9a-f]{8}((?:\\.[^.]+)?)$"));
  const auto match = pattern.match(QString::fromUtf8(name.data(), qsizetype(name.size())));
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  return (match.captured(1) + match.captured(2)).toStdString();
}

Result<void> writeFileAtomic(const fs::path& path, std::string_view data, fs::perms perms) {
  // Each return before commit() lets this object remove the unfinished file; the file at `path` is
  // not touched until the rename.
  Temporary tmp(path, perms);
  if (tmp.openError() != 0) {
    return Unexpected(osError("open", path, tmp.openError()));
  }
#ifndef _WIN32
  // The creation mode passes through the umask; set it exactly.
  if (::fchmod(tmp.fd(), static_cast<mode_t>(perms & fs::perms::mask)) != 0) {
    return Unexpected(osError("chmod", path, errno));
  }
#endif
  if (const int err = writeAll(tmp.fd(), data); err != 0) {
    return Unexpected(osError("write", path, err));
  }
  return tmp.commit();
}

// Works on the file itself, so a write that fails half-way leaves the bytes already appended.
Result<void> appendFile(const fs::path& path, std::string_view data, fs::perms perms) {
  const int fd = openFd(path, Access::append, perms);
  if (fd < 0) {
    return Unexpected(osError("open", path, errno));
  }
  const int writeErr = writeAll(fd, data);
  const int closed = closeFd(fd);
  // Saved at once, as building an error message could change errno; it counts only when the close
  // failed.
  const int closeErr = errno;
  if (writeErr != 0) {
    return Unexpected(osError("write", path, writeErr));
  }
  if (closed != 0) {
    return Unexpected(osError("close", path, closeErr));
  }
  return {};
}

Result<void> openForAppend(QFile& file, const fs::path& path, fs::perms perms) {
  const int fd = openFd(path, Access::append, perms);
  if (fd < 0) {
    return Unexpected(osError("open", path, errno));
  }
  if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                 QFileDevice::AutoCloseHandle)) {
    closeFd(fd);
    return Unexpected(
        errorf("open {}: {}", pathToUtf8(path), lowerFirst(file.errorString().toStdString())));
  }
  return {};
}

Result<void> copyFile(const Context& ctx, const fs::path& src, const fs::path& dst) {
  const int in = openFd(src, Access::read, {});
  if (in < 0) {
    return Unexpected(osError("open", src, errno));
  }
  // Read and write for everyone before the umask, as other programs make videos.
  constexpr auto videoPerms = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::group_write |
                              fs::perms::others_read | fs::perms::others_write;
  Temporary tmp(dst, videoPerms);
  // A lambda, so that each way out, a failed open of the temporary file included, passes the
  // single closeFd(in) below.
  auto copied = [&]() -> Result<void> {
    if (tmp.openError() != 0) {
      return Unexpected(osError("open", dst, tmp.openError()));
    }
    std::vector<char> buf(size_t{1} << 20);
    for (;;) {
      const int64_t n = readFd(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return Unexpected(osError("read", src, errno));
      }
      // A piece takes far less than a second, so a cancel ends the copy about as fast.
      if (auto ended = ctx.err()) {
        return Unexpected(*ended);
      }
      // Comes after the cancel check, so a copy cancelled during its last piece does not replace
      // `dst`.
      if (n == 0) {
        return tmp.commit();
      }
      if (const int err = writeAll(tmp.fd(), {buf.data(), static_cast<size_t>(n)}); err != 0) {
        return Unexpected(osError("write", dst, err));
      }
    }
  }();
  closeFd(in);
  return copied;
}

#ifndef _WIN32

Result<void> makeDirAll(const fs::path& path, fs::perms perms) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    return {};
  }
  // Parents come first: with /a present, /a/b/c makes /a/b, then /a/b/c. The root is its own
  // parent, so without the second test it could recurse for ever.
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto r = makeDirAll(path.parent_path(), perms); !r) {
      return r;
    }
  }
  // Each new folder, parents included, gets `perms` less the umask; folders that already exist
  // keep theirs.
  if (::mkdir(path.c_str(), static_cast<mode_t>(perms & fs::perms::mask)) != 0) {
    const int err = errno;
    // Another process may have made the folder since the check above, which serves as well. If
    // something other than a folder has the name, the error becomes ENOTDIR.
    if (err == EEXIST && fs::is_directory(path, ec)) {
      return {};
    }
    return Unexpected(osError("mkdir", path, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

#else

Result<void> makeDirAll(const fs::path& path, fs::perms) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    return Unexpected(osError("mkdir", path, ec));
  }
  return {};
}

#endif

Result<fs::path> moveAsideUnusable(const fs::path& path) {
  const std::string stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
  fs::path target = path;
  target += ".unusable-" + stamp;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as taken instead of being
  // replaced by the rename. A second file set aside within the same second gets the ending -2, the
  // next -3.
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n) {
    target = path;
    target += fmt::format(".unusable-{}-{}", stamp, n);
  }
  fs::rename(path, target, ec);
  if (ec) {
    return Unexpected(osError("rename", path, ec));
  }
  return target;
}

Result<void> moveFile(const Context& ctx, const fs::path& src, const fs::path& dst) {
  if (src.empty() || dst.empty()) {
    return Unexpected(Error("move paths missing"));
  }
  if (auto ended = ctx.err()) {
    return Unexpected(*ended);
  }
  std::error_code ec;
  // Tried first because within one file system it copies no data. Any failure leads to the copy,
  // not just a move between file systems; a cause that persists is then reported by the copy.
  fs::rename(src, dst, ec);
  if (!ec) {
    return {};
  }
  if (auto copied = copyFile(ctx, src, dst); !copied) {
    return copied;
  }
  // Removed only after the copy is synced and in place, so a failure here leaves two complete
  // files, not none.
  fs::remove(src, ec);
  if (ec) {
    return Unexpected(osError("remove", src, ec));
  }
  return {};
}

}  // namespace vantrel
