#include "app/startup.h"

#include <QDateTime>

#include <cstdio>

namespace vantrel {

namespace {

// Renames an unusable settings file aside so that writing the defaults does not destroy it.
// Returns false when it could not be moved and so must not be written over.
bool moveAside(const fs::path& cfgPath, Logger& log) {
  const std::string stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
  fs::path target = cfgPath;
  target += ".unusable-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n) {
    target = cfgPath;
    target += fmt::format(".unusable-{}-{}", stamp, n);
  }
  fs::rename(cfgPath, target, ec);
  if (ec) {
    log.Logf("could not move the unusable config {} aside to {}: {}; it is left as it is",
             pathToUtf8(cfgPath), pathToUtf8(target), osError("rename", cfgPath, ec));
    return false;
  }
  log.Logf("moved the unusable config {} aside to {}", pathToUtf8(cfgPath), pathToUtf8(target));
  return true;
}

Config loadOrDefault(const fs::path& cfgPath, Logger& log) {
  Config cfg = DefaultConfig();
  auto loaded = LoadConfig(cfgPath);
  if (loaded) {
    return *loaded;
  }
  log.Logf("no usable config at {}: {}", pathToUtf8(cfgPath), loaded.error());
  const bool unusable =
      is(loaded.error(), errConfigDamaged) || is(loaded.error(), errConfigOutdated);
  std::error_code ec;
  const bool missing = fs::symlink_status(cfgPath, ec).type() == fs::file_type::not_found;
  if (!unusable && !missing) {
    // Locked or not readable now: the settings in it may be fine, so nothing is written over them.
    log.Logf("{} is left as it is; Vantrel runs on the default settings until it can be read",
             pathToUtf8(cfgPath));
    return cfg;
  }
  if (unusable && !moveAside(cfgPath, log)) {
    return cfg;
  }
  if (auto saved = cfg.Save(cfgPath); !saved) {
    log.Logf("could not write default config: {}", saved.error());
  }
  return cfg;
}

}  // namespace

Core startCore(const fs::path& configFolder) {
  Core core;
  auto [logger, logErr] = NewLogger(configFolder / "vantrel.log");
  if (logErr) {
    std::fprintf(stderr, "log file unavailable: %s\n", logErr->text().c_str());
  }
  core.logger = logger;
  core.cfgPath = configFolder / "config.json";

  const Config cfg = loadOrDefault(core.cfgPath, *core.logger);
  if (auto made = EnsureFolders(cfg); !made) {
    core.logger->Logf("could not create folders: {}", made.error());
  }
  core.store = std::make_shared<ConfigStore>();
  core.store->Set(cfg);

  std::tie(core.ctx, core.cancel) = Context::withCancel(Context::background());
  core.toolsReady = std::make_shared<Signal>();
  return core;
}

void shutdownCore(Core& core) {
  if (core.cancel) {
    core.cancel();
  }
  if (core.logger) {
    core.logger->Close();
  }
}

}  // namespace vantrel
