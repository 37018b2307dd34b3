#include "app/startup.h"
#include "app/startup_internal.h"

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
std::pair<Config, bool> loadOrDefault(const fs::path& cfgPath, const fs::path& dataFolder,
                                      Logger& log) {
  Config cfg = defaultConfig(dataFolder);
  auto loaded = loadConfig(cfgPath, dataFolder, log.logFunc());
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

}  // namespace

Core startCore(const Folders& folders) {
  Core core;
  core.folders = folders;
  const fs::path& configFolder = folders.config;
  core.logger = std::make_shared<Logger>();
  if (auto opened = core.logger->open(configFolder / "vantrel.log"); !opened) {
    std::fprintf(stderr, "log file unavailable: %s\n", opened.error().text().c_str());
  }
  core.cfgPath = configFolder / "config.json";
  removeInterruptedWrites(configFolder, *core.logger);

  auto [cfg, mayWrite] = loadOrDefault(core.cfgPath, folders.data, *core.logger);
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

void shutdownCore(Core& core) {
  if (core.cancel) {
    core.cancel();
  }
  if (core.logger) {
    core.logger->close();
  }
}

}  // namespace vantrel
