#include "app/startup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>
#include <vector>

#include "app/start_at_login.h"

namespace vantrel {

namespace {

// Renames an unusable settings file aside so that writing the defaults does not destroy it.
// Returns false when it could not be moved and so must not be written over.
bool moveAside(const fs::path& cfgPath, Logger& log) {
  auto target = moveAsideUnusable(cfgPath);
  if (!target) {
    log.logf("could not move the unusable config {} aside: {}; it is left as it is",
             pathToUtf8(cfgPath), target.error());
    return false;
  }
  log.logf("moved the unusable config {} aside to {}", pathToUtf8(cfgPath), pathToUtf8(*target));
  return true;
}

// The settings to start with, and whether "config.json" may be written over: not while it holds
// an unusable file that could not be moved aside.
std::pair<Config, bool> loadOrDefault(const fs::path& cfgPath, const Folders& folders,
                                      Logger& log) {
  Config cfg = defaultConfig(folders.data, folders.videos);
  auto loaded = loadConfig(cfgPath, folders.data, log.logFunc());
  if (loaded) {
    return {*loaded, true};
  }
  log.logf("no usable config at {}: {}", pathToUtf8(cfgPath), loaded.error());
  const bool unusable =
      is(loaded.error(), errConfigDamaged) || is(loaded.error(), errConfigOutdated);
  std::error_code ec;
  const bool missing = fs::symlink_status(cfgPath, ec).type() == fs::file_type::not_found;
  if (!unusable && !missing) {
    // Locked or not readable now: the settings in it may be fine, so nothing is written over them.
    log.logf("{} is left as it is; Vantrel runs on the default settings until it can be read",
             pathToUtf8(cfgPath));
    return {cfg, false};
  }
  if (unusable && !moveAside(cfgPath, log)) {
    return {cfg, false};
  }
  if (auto saved = cfg.save(cfgPath); !saved) {
    log.logf("could not write default config: {}", saved.error());
  }
  return {cfg, true};
}

// Temporaries of settings, token and queue writes that a crash cut short. Only one Vantrel runs
// per user, and this one has written nothing yet, so none of them is being written now.
void removeInterruptedWrites(const fs::path& folder, Logger& log) {
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statErr;
    if (temporaryTarget(pathToUtf8(it->path().filename())) &&
        fs::is_regular_file(it->symlink_status(statErr)) && !statErr) {
      stale.push_back(it->path());
    }
  }
  for (const fs::path& p : stale) {
    std::error_code removeErr;
    if (fs::remove(p, removeErr)) {
      log.logf("removed {}, left over from a write that was cut short", pathToUtf8(p));
    } else if (removeErr) {
      log.logf("could not remove a stale temporary file: {}", osError("remove", p, removeErr));
    }
  }
}

// The user may remove the login entry, or switch it off, outside Vantrel: the setting follows
// the entry, and an entry that stays names this program again. True when `cfg_` changed.
bool followLoginEntry(Config& cfg, const StartAtLogin& entry, Logger& log) {
  if (auto moved = entry.moveOldEntry(); !moved) {
    log.log(moved.error().text());
  } else if (!moved->empty()) {
    log.logf("start at login: the entry {} is now {}", *moved, entry.location());
  }
  const StartAtLogin::State state = entry.state();
  if (state == StartAtLogin::State::stale) {
    if (auto updated = entry.set(true); !updated) {
      log.log(updated.error().text());
    } else {
      log.logf("start at login: {} now names this program", entry.location());
    }
  }
  const bool on = state != StartAtLogin::State::absent;
  if (on == cfg.startAtLogin) {
    return false;
  }
  cfg.startAtLogin = on;
  if (on) {
    log.logf("start at login is on: the entry {} is there", entry.location());
  } else {
    log.logf("start at login is off: the entry {} is gone or switched off", entry.location());
  }
  return true;
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Earlier versions kept the log with the settings. It moves once: from then on the new one
// exists. True when it was moved.
Result<bool> moveEarlierLog(const fs::path& from, const fs::path& to) {
  if (from == to || !present(from) || present(to)) {
    return false;
  }
  RETURN_IF_ERROR(moveFile(Context::background(), from, to));
  std::error_code ec;
  // A copy across file systems gets the mode of new files; the log is the user's alone.
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
  return true;
}

std::optional<QDateTime> stampOf(const std::string& logLine) {
  const QDateTime stamp = QDateTime::fromString(QString::fromStdString(logLine.substr(0, 19)),
                                                QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return stamp.isValid() ? std::optional(stamp) : std::nullopt;
}

// When the last session was seen last, if its mark is still there: the later of its start and
// the last line of the log, which `log` has just read.
std::optional<WallClock::time_point> uncleanEnd(const fs::path& mark, const Logger& log) {
  if (!present(mark)) {
    return std::nullopt;
  }
  auto content = readFile(mark, 1024);
  QDateTime seen;
  if (content) {
    seen = QDateTime::fromString(QString::fromStdString(content->substr(0, content->find(' '))),
                                 Qt::ISODate);
  }
  if (!seen.isValid()) {
    seen = QFileInfo(QString::fromStdString(pathToUtf8(mark))).lastModified();
  }
  const auto lines = log.recent();
  if (const auto last = lines.empty() ? std::nullopt : stampOf(lines.back()); last) {
    seen = seen.isValid() ? std::max(seen, *last) : *last;
  }
  return WallClock::from_time_t(static_cast<std::time_t>(seen.toSecsSinceEpoch()));
}

// Marks this session as running: a start that finds the mark knows the last one did not end
// cleanly. Its start time and process, for the next start and for whoever looks.
void markSession(const fs::path& mark, Logger& log) {
  const std::string content =
      fmt::format("{} {}\n", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(),
                  QCoreApplication::applicationPid());
  if (auto written = writeFileAtomic(mark, content, fs::perms::owner_read | fs::perms::owner_write);
      !written) {
    log.logf("could not mark the session as running: {}", written.error());
  }
}

// Opens the log in the state folder, after moving the one of earlier versions there, and says
// whether the last session ended unexpectedly.
void openLog(Core& core) {
  const fs::path logPath = core.folders.state / "vantrel.log";
  const fs::path earlier = core.folders.config / "vantrel.log";
  const auto moved = moveEarlierLog(earlier, logPath);
  core.logger = std::make_shared<Logger>();
  if (auto opened = core.logger->open(logPath); !opened) {
    std::fprintf(stderr, "log file unavailable: %s\n", opened.error().text().c_str());
  }
  const fs::path mark = core.folders.state / sessionMarkName;
  core.uncleanEnd = uncleanEnd(mark, *core.logger);
  if (core.uncleanEnd) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(WallClock::to_time_t(*core.uncleanEnd));
    core.logger->logf("The last session ended unexpectedly at {}",
                      QLocale::system().toString(at, QLocale::ShortFormat).toStdString());
  }
  if (!moved) {
    core.logger->logf("could not move the old log {} to {}: {}; it stays where it is",
                      pathToUtf8(earlier), pathToUtf8(logPath), moved.error());
  } else if (*moved) {
    core.logger->logf("moved the log from {} to {}", pathToUtf8(earlier), pathToUtf8(logPath));
  }
  markSession(mark, *core.logger);
}

}  // namespace

Core startCore(const Folders& folders) {
  Core core;
  core.folders = folders;
  const fs::path& configFolder = folders.config;
  openLog(core);
  core.cfgPath = configFolder / "config.json";
  removeInterruptedWrites(configFolder, *core.logger);
  removeInterruptedWrites(thumbnailFolder(configFolder), *core.logger);

  auto [cfg, mayWrite] = loadOrDefault(core.cfgPath, folders, *core.logger);
  core.configKept = !mayWrite;
  if (followLoginEntry(cfg, StartAtLogin(folders.loginEntries), *core.logger) && mayWrite) {
    if (auto saved = cfg.save(core.cfgPath); !saved) {
      core.logger->logf("could not save settings: {}", saved.error());
    }
  }
  if (auto made = ensureFolders(cfg); !made) {
    core.logger->logf("could not create folders: {}", made.error());
  }
  core.store = std::make_shared<ConfigStore>();
  core.store->set(cfg);

  std::tie(core.ctx, core.cancel) = Context::withCancel(Context::background());
  core.toolsReady = std::make_shared<Signal>();
  return core;
}

void endSession(const Core& core) {
  const fs::path mark = core.folders.state / sessionMarkName;
  std::error_code ec;
  if (!fs::remove(mark, ec) && ec && core.logger) {
    core.logger->logf("could not remove the session mark: {}", osError("remove", mark, ec));
  }
}

}  // namespace vantrel
