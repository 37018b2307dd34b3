/*
 * Carries a settings change through a fixed order: the secret store, the config file, the shared
 * ConfigStore, then the effects on folders, schedule and login entry, and finally `changed`.
 * save() and reset() return early when the secret or the file cannot be written, so the current
 * settings stay in place. Later failures are logged or reported without undoing the change. While
 * configKept_ is set, the small marks at the end leave the file on disk alone.
 */
#include "controller/settings_keeper.h"

#include "app/start_at_login.h"
#include "media/intro.h"

namespace vantrel {

SettingsKeeper::SettingsKeeper(QString configPath, std::shared_ptr<ConfigStore> store,
                               std::shared_ptr<Logger> logger, std::shared_ptr<Pipeline> pipeline,
                               std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : ControllerFeature(parent),
      configPath_(std::move(configPath)),
      store_(std::move(store)),
      logger_(std::move(logger)),
      pipeline_(std::move(pipeline)),
      scheduler_(std::move(scheduler)) {}

Config SettingsKeeper::settings() const {
  return store_->get();
}

std::vector<Problem> SettingsKeeper::problems() const {
  return store_->get().problems();
}

void SettingsKeeper::setConfigKept(bool kept) {
  assertOnThread();
  configKept_ = kept;
}

bool SettingsKeeper::configKept() const {
  assertOnThread();
  return configKept_;
}

Result<void> SettingsKeeper::write(const Config& cfg) const {
  return cfg.save(pathFromUtf8(configPath_.toStdString()));
}

Result<SaveOutcome> SettingsKeeper::save(const Config& cfg) {
  assertOnThread();
  RETURN_IF_ERROR(
      keepClientSecret(Context::background(), *pipeline_->secretStore(), store_->get(), cfg));
  RETURN_IF_ERROR(write(cfg));
  // The old settings are copied before set() replaces them; the intro and run time comparisons
  // below need them.
  SaveOutcome outcome{store_->get(), std::nullopt};
  store_->set(cfg);
  if (cfg.introFile != outcome.previous.introFile) {
    // The previous settings name the work folder that holds the intro prepared from the old file.
    if (auto dropped = dropPreparedIntro(outcome.previous); !dropped) {
      logger_->logf("{}", dropped.error());
    }
  }
  // The settings are already written and current here, so a folder that cannot be made is handed
  // back in the outcome and the save still succeeds.
  if (auto made = ensureFolders(cfg); !made) {
    outcome.folderError = made.error();
  }
  configKept_ = false;
  if (cfg.dailyRunTime != outcome.previous.dailyRunTime) {
    scheduler_->reschedule();
  }
  // Emitted last, so a directly connected slot already reads the new settings.
  emit changed();
  return outcome;
}

Result<Config> SettingsKeeper::reset() {
  assertOnThread();
  Config defaults = defaultConfig(pipeline_->folders().data, pipeline_->folders().videos);
  // A secret left in the store would come back at the next start.
  defaults.clientSecretInStore = store_->get().clientSecretInStore;
  RETURN_IF_ERROR(
      keepClientSecret(Context::background(), *pipeline_->secretStore(), store_->get(), defaults));
  RETURN_IF_ERROR(write(defaults));
  store_->set(defaults);
  configKept_ = false;
  // A login entry that cannot be removed is only logged; the defaults are already in force.
  if (auto removed = setStartAtLogin(false); !removed) {
    logger_->log(removed.error().text());
  }
  scheduler_->reschedule();
  emit changed();
  return defaults;
}

Result<void> SettingsKeeper::setStartAtLogin(bool on) {
  assertOnThread();
  const StartAtLogin entry(pipeline_->folders().loginEntries);
  if (auto set = entry.set(on); !set) {
    return set;
  }
  logger_->logf("start at login is {}: {}", on ? "on" : "off", entry.location());
  return {};
}

void SettingsKeeper::markSetupDone() {
  assertOnThread();
  // Changes only the settings in memory; this method does not write the file.
  Config cfg = store_->get();
  cfg.setupDone = true;
  store_->set(cfg);
}

void SettingsKeeper::markTrayNoticeShown() {
  assertOnThread();
  Config cfg = store_->get();
  cfg.trayNoticeShown = true;
  // Writing now would replace the unread config.json, so the mark then stays in memory. It is set
  // there after a failed write too.
  if (!configKept_) {
    if (auto saved = write(cfg); !saved) {
      logger_->log(saved.error().text());
    }
  }
  store_->set(cfg);
}

}  // namespace vantrel
