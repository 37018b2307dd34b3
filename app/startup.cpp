#include "app/startup.h"

#include <cstdio>

namespace vantrel {

namespace {

// Renames an unusable settings file aside so that writing the defaults does not destroy it.
// Returns false when it could not be moved and so must not be written over.
bool moveAside(const fs::path& cfgPath, Logger& log) {
  auto target = moveAsideUnusable(cfgPath);
  if (!target) {
    log.Logf("could not move the unusable config {} aside: {}; it is left as it is",
             pathToUtf8(cfgPath), target.error());
    return false;
  }
  log.Logf("moved the unusable config {} aside to {}", pathToUtf8(cfgPath), pathToUtf8(*target));
  return true;
}

Config loadOrDefault(const fs::path& cfgPath, Logger& log) {
  Config cfg = DefaultConfig();
  auto loaded = LoadConfig(cfgPath);
  if (loaded) {
    return *loaded;
  }
  log.Logf("no usable config at {}: {}", pathToUtf8(cfgPath), loaded.error());
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(cfgPath, ec));
  if (present && !moveAside(cfgPath, log)) {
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
