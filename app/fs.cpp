#include "app/fs.h"

#include "app/text.h"

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <QFile>
#include <QSaveFile>
#include <QString>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {

fs::path pathFromUtf8(std::string_view utf8) {
  const std::u8string u8(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  return fs::path(u8);
}

std::string pathToUtf8(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return {reinterpret_cast<const char*>(u8.data()), u8.size()};
}

Error osError(std::string_view op, const fs::path& path, std::error_code code) {
  return errorf("{} {}: {}", op, pathToUtf8(path), lowerFirst(code.message()));
}

Error osError(std::string_view op, const fs::path& path, int errnum) {
  return osError(op, path, std::error_code(errnum, std::generic_category()));
}

Result<std::string> readFile(const fs::path& path, std::uintmax_t maxBytes) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    return Unexpected(osError("read", path, EISDIR));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Unexpected(osError("open", path, errno));
  }
  std::string data;
  char buf[64 * 1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > maxBytes) {
      return Unexpected(
          errorf("read {}: file is larger than {} bytes", pathToUtf8(path), maxBytes));
    }
  }
  if (in.bad()) {
    return Unexpected(osError("read", path, errno));
  }
  return data;
}

#ifndef _WIN32

Result<void> writeFileAtomic(const fs::path& path, std::string_view data, fs::perms perms) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir / fmt::format(".{}.tmp-{:08x}", pathToUtf8(path.filename()),
                            QRandomGenerator::global()->generate());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                static_cast<mode_t>(perms & fs::perms::mask));
    if (fd < 0 && errno != EEXIST) {
      return Unexpected(osError("open", path, errno));
    }
  }
  if (fd < 0) {
    return Unexpected(osError("open", path, EEXIST));
  }
  auto fail = [&](std::string_view op, int errnum) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Unexpected(osError(op, path, errnum));
  };
  // The creation mode passes through the umask; set it exactly.
  if (::fchmod(fd, static_cast<mode_t>(perms & fs::perms::mask)) != 0) {
    return fail("chmod", errno);
  }
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    return fail("sync", errno);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Unexpected(osError("close", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Unexpected(osError("rename", path, err));
  }
  return {};
}

Result<void> appendFile(const fs::path& path, std::string_view data, fs::perms perms) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                        static_cast<mode_t>(perms & fs::perms::mask));
  if (fd < 0) {
    return Unexpected(osError("open", path, errno));
  }
  const ssize_t n = ::write(fd, data.data(), data.size());
  const int writeErr = errno;
  const int closed = ::close(fd);
  if (n < 0 || static_cast<size_t>(n) != data.size()) {
    return Unexpected(osError("write", path, n < 0 ? writeErr : EIO));
  }
  if (closed != 0) {
    return Unexpected(osError("close", path, errno));
  }
  return {};
}

Result<void> makeDirAll(const fs::path& path, fs::perms perms) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    return {};
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto r = makeDirAll(path.parent_path(), perms); !r) {
      return r;
    }
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(perms & fs::perms::mask)) != 0) {
    const int err = errno;
    if (err == EEXIST && fs::is_directory(path, ec)) {
      return {};
    }
    return Unexpected(osError("mkdir", path, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

#else

Result<void> writeFileAtomic(const fs::path& path, std::string_view data, fs::perms perms) {
  QSaveFile file(QString::fromStdU16String(path.u16string()));
  if (!file.open(QIODevice::WriteOnly)) {
    return Unexpected(errorf("open {}: {}", pathToUtf8(path), file.errorString().toStdString()));
  }
  if (file.write(data.data(), static_cast<qint64>(data.size())) !=
      static_cast<qint64>(data.size())) {
    return Unexpected(errorf("write {}: {}", pathToUtf8(path), file.errorString().toStdString()));
  }
  if (!file.commit()) {
    return Unexpected(errorf("rename {}: {}", pathToUtf8(path), file.errorString().toStdString()));
  }
  std::error_code ec;
  fs::permissions(path, perms, ec);
  return {};
}

Result<void> appendFile(const fs::path& path, std::string_view data, fs::perms) {
  QFile file(QString::fromStdU16String(path.u16string()));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    return Unexpected(errorf("open {}: {}", pathToUtf8(path), file.errorString().toStdString()));
  }
  if (file.write(data.data(), static_cast<qint64>(data.size())) !=
      static_cast<qint64>(data.size())) {
    return Unexpected(errorf("write {}: {}", pathToUtf8(path), file.errorString().toStdString()));
  }
  return {};
}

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

}  // namespace vantrel
