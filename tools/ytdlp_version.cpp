/*
 * Finds a yt-dlp that is recent enough to run. findYtdlp collects the copies in order of
 * preference and passes them one by one to checkYtdlp, which gets the version text from
 * askYtdlpVersion, reads it with parseYtdlpVersion and compares it with the minimum. Answers are
 * shared by the whole process through a locked cache, so checking an unchanged file again starts
 * no process. Unusable copies are refused under errNoUsableYtdlp, while a cancelled caller gets
 * the plain error of the run.
 */
#include "tools/ytdlp_version.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>

#include <map>
#include <mutex>
#include <tuple>

#include "app/text.h"
#include "tools/process.h"

namespace vantrel {

const Error errNoUsableYtdlp("no usable yt-dlp");

std::optional<YtdlpVersion> parseYtdlpVersion(std::string_view text) {
  // Anchored, so the text must be a version and nothing else. "2024.8.1" is accepted and equals
  // "2024.08.01"; at most 12 build digits always fit the 64-bit field.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("(\\d{4})\\.(\\d{1,2})\\.(\\d{1,2})(?:\\.(\\d{1,12}))?")));
  const auto m = pattern.match(QString::fromUtf8(text.data(), qsizetype(text.size())));
  if (!m.hasMatch()) {
    return std::nullopt;
  }
  // A missing build counts as 0, so a plain release sorts before the numbered builds of its day.
  YtdlpVersion v{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                 m.captured(4).isEmpty() ? 0 : m.captured(4).toLongLong()};
  // The day is not checked against the month: 2024.02.31 passes, which does no harm to the
  // ordering.
  if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > 31) {
    return std::nullopt;
  }
  return v;
}

namespace {

// Which version of a file was asked: a self-update or a new download changes the size or the
// modification time.
using FileVersion = std::tuple<fs::path, std::uintmax_t, fs::file_time_type>;

// The error_code overloads make a missing or unreadable file give none instead of throwing; the
// caller then asks the program without the cache.
std::optional<FileVersion> fileVersion(const fs::path& program) {
  std::error_code ec;
  const auto size = fs::file_size(program, ec);
  if (ec) {
    return std::nullopt;
  }
  const auto modified = fs::last_write_time(program, ec);
  if (ec) {
    return std::nullopt;
  }
  return FileVersion{program, size, modified};
}

// The mutex guards the map, and find hands out a copy, so an answer stays valid after the lock is
// gone. Entries for replaced files are not removed; their key simply no longer matches.
class VersionCache {
 public:
  std::optional<std::string> find(const FileVersion& file) {
    std::lock_guard lock(mu_);
    const auto it = answers_.find(file);
    return it == answers_.end() ? std::nullopt : std::optional(it->second);
  }
  void keep(const FileVersion& file, std::string answer) {
    std::lock_guard lock(mu_);
    answers_.insert_or_assign(file, std::move(answer));
  }

 private:
  std::mutex mu_;
  std::map<FileVersion, std::string> answers_;
};

VersionCache& versionCache() {
  static VersionCache cache;
  return cache;
}

// What the user reads after the reason a copy is not used.
constexpr std::string_view ownCopyComes = "Vantrel will download its own copy when it is online";

// An answer shown in a message: quoted, and short whatever the program printed.
std::string shownAnswer(std::string_view answer) {
  constexpr size_t most = 60;
  if (answer.size() <= most) {
    return quoted(answer);
  }
  size_t cut = most;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. If one character fills bytes 59 and 60,
  // the cut moves from 60 to 59 and drops it whole.
  while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80) {
    --cut;  // between characters
  }
  return quoted(std::string(answer.substr(0, cut)) + "...");
}

}  // namespace

Result<std::string> askYtdlpVersion(const Context& ctx, const fs::path& program) {
  // Taken before the run: if the file is replaced meanwhile, the answer is kept under the old size
  // and time, and the new file is asked afresh.
  const auto file = fileVersion(program);
  if (file) {
    if (auto known = versionCache().find(*file)) {
      return *known;
    }
  }
  auto [limited, release] = Context::withTimeout(ctx, ytdlpVersionLimit);
  auto answer = runOutput(newCommand(limited, pathToUtf8(program), {"--version"}));
  release();
  if (!answer) {
    return Unexpected(answer.error());
  }
  std::string trimmed(trimSpace(*answer));
  // Any answer of a successful run is kept, even one that is no version; checkYtdlp judges it each
  // time.
  if (file) {
    versionCache().keep(*file, trimmed);
  }
  return trimmed;
}

Result<void> checkYtdlp(const Context& ctx, const fs::path& program) {
  const std::string path = pathToUtf8(program);
  auto answer = askYtdlpVersion(ctx, program);
  if (!answer) {
    // This asks the caller's context, not the limited one inside askYtdlpVersion. A program that
    // runs out of its own time limit is thus an unusable copy, while a cancelled caller gets the
    // error unchanged.
    if (ctx.done()) {
      return Unexpected(answer.error());
    }
    return Unexpected(wrapf(errNoUsableYtdlp, "yt-dlp at {} did not tell its version ({}); {}",
                            path, answer.error(), ownCopyComes));
  }
  const auto version = parseYtdlpVersion(*answer);
  if (!version) {
    return Unexpected(wrapf(errNoUsableYtdlp,
                            "yt-dlp at {} gave no version Vantrel can read ({}); {}", path,
                            shownAnswer(*answer), ownCopyComes));
  }
  // The minimum is a constant that parses, so the dereference holds. Year, month, day and build
  // are compared in that order: 2024.07.25 is refused, 2024.08.01 passes.
  if (*version < *parseYtdlpVersion(ytdlpMinimumVersion)) {
    return Unexpected(wrapf(errNoUsableYtdlp,
                            "yt-dlp {} at {} is too old (Vantrel needs {} or newer); {}", *answer,
                            path, ytdlpMinimumVersion, ownCopyComes));
  }
  return {};
}

Result<std::string> findYtdlp(const Context& ctx, const Config& cfg, const YtdlpPlaces& places) {
  // The bare name "yt-dlp" counts as no choice of the user's and leads to the search below, as an
  // empty setting does.
  if (!cfg.ytdlpPath.empty() && cfg.ytdlpPath != "yt-dlp") {
    return cfg.ytdlpPath;  // the user's own, used as it is
  }
  std::vector<fs::path> found;
  // The order of this list, with the PATH added after it, is the order of preference.
  for (const auto& place : {places.bundled, places.managed}) {
    if (!place.empty() && fileExists(place)) {
      found.push_back(place);
    }
  }
  if (const QString onPath = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
      !onPath.isEmpty()) {
    found.push_back(pathFromUtf8(onPath.toStdString()));
  }
  std::optional<Error> firstRefusal;
  for (const auto& candidate : found) {
    auto usable = checkYtdlp(ctx, candidate);
    if (usable) {
      return pathToUtf8(candidate);
    }
    // Once the caller is cancelled the remaining copies could not be judged fairly, so the search
    // ends here.
    if (ctx.done()) {
      return Unexpected(usable.error());
    }
    // value_or keeps the refusal already held, so the message is about the most preferred copy
    // found.
    firstRefusal = firstRefusal.value_or(usable.error());
  }
  if (firstRefusal) {
    return Unexpected(*firstRefusal);
  }
  return Unexpected(wrapf(errNoUsableYtdlp, "yt-dlp is missing; {}", ownCopyComes));
}

}  // namespace vantrel
