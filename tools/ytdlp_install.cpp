/*
 * Keeps a usable yt-dlp on the machine and limits how often that is attempted. YtdlpUpkeep::keep
 * lets one caller at a time into ensureYtdlp, which picks the copy to look after and then either
 * has it update itself or downloads a new one. A download goes to a temporary name, is compared
 * with the release's checksum list and only then renamed into place. Install and update errors end
 * as log lines and a false result, and a success sets the time that later calls measure freshness
 * from.
 */
#include "tools/ytdlp_install.h"
#include "tools/ytdlp_install_internal.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QString>
#include <QSysInfo>

#include <vector>

#include "app/text.h"
#include "tools/http.h"
#include "tools/process.h"
#include "tools/tool_paths.h"
#include "tools/ytdlp_version.h"

namespace vantrel {

YtdlpRelease YtdlpRelease::latest() {
  const std::string asset = ytdlpAsset();
  // With no asset the URLs stay empty as well; ensureYtdlp tests the asset before it would install
  // the managed copy.
  if (asset.empty()) {
    return {{}, {}, {}, ytdlpSetupDeadline};
  }
  const std::string base = "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";
  return {base + asset, base + "SHA2-256SUMS", asset, ytdlpSetupDeadline};
}

namespace {

Result<void> updateYtdlp(const Context& ctx, const fs::path& managed, const LogFunc& logf);
Result<void> installYtdlp(const Context& ctx, const YtdlpRelease& release, const fs::path& dest,
                          const LogFunc& logf);
Result<std::string> fetchYtdlpSum(const Context& ctx, const YtdlpRelease& release);

}  // namespace

bool ensureYtdlp(const Context& ctx, const Config& cfg, const LogFunc& logf,
                 const YtdlpRelease& release, const YtdlpPlaces& places) {
  if (!ctx.valid() || !logf) {
    return false;
  }
  // A bare "yt-dlp" counts as no choice of the user's, just like an empty setting, so the upkeep
  // goes on.
  if (!cfg.ytdlpPath.empty() && cfg.ytdlpPath != "yt-dlp") {
    return true;  // the user's own yt-dlp is never replaced
  }
  fs::path target = places.managed;
  if (fileExists(places.bundled)) {
    if (auto fit = checkYtdlp(ctx, places.bundled); !fit) {
      // Older than the options Vantrel passes (Debian 12's is): the managed copy serves instead.
      logf(fit.error().text());
    } else {
#ifdef __linux__
      // On Linux that is the distribution's package (/usr/bin); its updates come from there.
      logf(fmt::format("using yt-dlp at {} as installed; Vantrel updates only its own copy",
                       pathToUtf8(places.bundled)));
      return true;
#else
      target = places.bundled;
#endif
    }
  }
  // The target matters here because a bundled copy chosen above updates itself and needs no
  // release asset.
  if (target == places.managed && release.asset.empty()) {
    logf(
        fmt::format("there is no managed yt-dlp for this machine ({}); using yt-dlp from the "
                    "settings or the PATH",
                    QSysInfo::buildCpuArchitecture().toStdString()));
    return true;
  }
  if (target.empty()) {
    return true;
  }
  // One deadline covers the whole install, checksum list and download together, or the whole
  // update. The version check above runs under the caller's context alone.
  auto [setupCtx, cancel] = Context::withTimeout(ctx, release.deadline);
  const auto cancelAtEnd = qScopeGuard([cancel = cancel] { cancel(); });
  if (fileExists(target)) {
    if (auto r = updateYtdlp(setupCtx, target, logf); !r) {
      logf(fmt::format("yt-dlp update failed (keeping current copy): {}", r.error()));
      return false;
    }
  } else if (auto r = installYtdlp(setupCtx, release, target, logf); !r) {
    logf(fmt::format("yt-dlp install failed (falling back to PATH): {}", r.error()));
    return false;
  }
  return true;
}

void YtdlpUpkeep::keep(const Context& ctx, const Config& cfg, const LogFunc& logf,
                       std::chrono::milliseconds freshFor) {
  {
    std::unique_lock lock(mu_);
    if (!ctx.waitUntil(lock, idle_, [this] { return !busy_; })) {
      return;
    }
    // Tested after the wait, so a caller that waited out another's successful attempt normally
    // returns here instead of repeating it.
    if (current_ && std::chrono::steady_clock::now() - *current_ < freshFor) {
      return;
    }
    // The flag, not the mutex, marks the attempt as running: the mutex is free during a download
    // that may take minutes, so waiting callers can still give up when their context ends.
    busy_ = true;
  }
  std::vector<std::string> lines;
  // Lines are collected rather than logged at once, so that the whole outcome can be compared with
  // the last one. The collector is also always set, so ensureYtdlp does its work even when the
  // caller passed no log function.
  const bool ok = ensureYtdlp(
      ctx, cfg, [&lines](const std::string& line) { lines.push_back(line); }, release_, places_);
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    busy_ = false;
    if (ok) {
      current_ = std::chrono::steady_clock::now();
    }
    changed = lines != lastOutcome_;
    lastOutcome_ = lines;
  }
  idle_.notify_all();
  // Uses the local copy of the lines outside the lock, so a slow log function does not hold up
  // other callers.
  if (changed && logf) {
    for (const auto& line : lines) {
      logf(line);
    }
  }
}

namespace {

Result<void> updateYtdlp(const Context& ctx, const fs::path& managed, const LogFunc& logf) {
  std::string output;
  const auto run = runCombinedOutput(newCommand(ctx, pathToUtf8(managed), {"-U"}), output);
  // Logged before the result is looked at, so the words of a failed update reach the log too.
  logTail(logf, "yt-dlp -U", output);
  if (!run) {
    return Unexpected(wrapf(run.error(), "yt-dlp -U: {}", run.error()));
  }
  return {};
}

Result<void> installYtdlp(const Context& ctx, const YtdlpRelease& release, const fs::path& dest,
                          const LogFunc& logf) {
  logf(fmt::format("downloading yt-dlp from {}", release.exeUrl));
  // Fetched first, so a list without this asset ends the install before the large download starts.
  ASSIGN_OR_RETURN(auto want, fetchYtdlpSum(ctx, release));
  if (auto made = makeDirAll(dest.parent_path(),
                             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
      !made) {
    return made;
  }
  // In the same folder as the final file, so the rename stays within one file system and a
  // half-written file is not found under the real name.
  fs::path partial = dest;
  partial += ".download";
  // Up to 200 MiB that nothing uses: a failed or cancelled install leaves no such file behind.
  auto removePartial = qScopeGuard([&partial] {
    std::error_code ec;
    fs::remove(partial, ec);
  });
  ASSIGN_OR_RETURN(auto got, downloadToFile(ctx, release.exeUrl, partial));
  if (got != want) {
    return Unexpected(errorf("yt-dlp checksum mismatch: got {} want {}", got, want));
  }
  std::error_code ec;
  fs::rename(partial, dest, ec);
  if (ec) {
    return Unexpected(osError("rename", partial, ec));
  }
  removePartial.dismiss();
  logf(fmt::format("installed yt-dlp at {}", pathToUtf8(dest)));
  return {};
}

Result<std::string> fetchYtdlpSum(const Context& ctx, const YtdlpRelease& release) {
  ASSIGN_OR_RETURN(auto resp, httpGet(ctx, release.sumsUrl));
  ASSIGN_OR_RETURN(auto body, readBody(*resp, maxChecksumListBytes));
  return findSum(body, release.asset);
}

}  // namespace

Result<std::string> findSum(std::string_view list, std::string_view name) {
  if (name.empty()) {
    return Unexpected(Error("checksum name is empty"));
  }
  for (const auto line : splitOn(list, '\n')) {
    const auto fields = splitFields(line);
    // Takes "<digest>  <name>" and "<digest> *<name>", the star being sha256sum's mark for binary
    // mode. The whole name must match, so asking for "yt-dlp" does not pick the line of
    // "yt-dlp.exe".
    if (fields.size() == 2) {
      std::string_view file = fields[1];
      if (file.starts_with('*')) {
        file.remove_prefix(1);
      }
      if (file == name) {
        // Lower case, to compare equal with the hex text that downloadToFile returns.
        return asciiLower(fields[0]);
      }
    }
  }
  return Unexpected(errorf("no checksum for {} in release checksum list", name));
}

Result<std::string> downloadToFile(const Context& ctx, const std::string& url,
                                   const fs::path& dest) {
  ASSIGN_OR_RETURN(auto resp, httpGet(ctx, url));
  QFile file(QString::fromStdString(pathToUtf8(dest)));
  constexpr auto mode0700 = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                            QFileDevice::ExeUser;
  // The mode given to open applies only to a file it creates; setting it again covers a partial
  // file that was already there.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, mode0700) ||
      !file.setPermissions(mode0700)) {
    return Unexpected(errorf("open {}: {}", pathToUtf8(dest), file.errorString().toStdString()));
  }
  QCryptographicHash digest(QCryptographicHash::Sha256);
  std::vector<char> buf(256 * 1024);
  uint64_t written = 0;
  std::optional<Error> copyErr;
  // A body over 200 MiB is cut off there without an error; the digest then covers only that first
  // part, and the comparison with the listed one fails. The last read asks for no more than what
  // remains.
  while (written < maxYtdlpBytes) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buf.size(), maxYtdlpBytes - written));
    auto n = resp->read(buf.data(), want);
    if (!n) {
      copyErr = n.error();
      break;
    }
    if (*n == 0) {
      break;
    }
    digest.addData(QByteArrayView(buf.data(), static_cast<qsizetype>(*n)));
    if (file.write(buf.data(), static_cast<qint64>(*n)) != static_cast<qint64>(*n)) {
      copyErr = errorf("write {}: {}", pathToUtf8(dest), file.errorString().toStdString());
      break;
    }
    written += *n;
  }
  // Buffered bytes may fail to reach the disk only now, so this result is kept for the check after
  // the close. An earlier read or write error is reported first, being the cause.
  const bool flushed = file.flush();
  file.close();
  if (copyErr) {
    return Unexpected(*copyErr);
  }
  if (!flushed || file.error() != QFileDevice::NoError) {
    return Unexpected(errorf("close {}: {}", pathToUtf8(dest), file.errorString().toStdString()));
  }
  return digest.result().toHex().toStdString();
}

void logTail(const LogFunc& logf, std::string_view name, std::string_view output) {
  if (!logf) {
    return;
  }
  // Trimmed first, so blank lines at the end do not use up places among the last ten.
  const auto lines = splitOn(trimSpace(output), '\n');
  // 25 lines start at index 15. Ten or fewer start at 0, because the unsigned subtraction would
  // wrap around below ten.
  const size_t first = lines.size() > 10 ? lines.size() - 10 : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.ends_with('\r')) {
      line.remove_suffix(1);  // a Windows program's line end
    }
    if (!line.empty()) {
      logf(fmt::format("{}: {}", name, line));
    }
  }
}

}  // namespace vantrel
