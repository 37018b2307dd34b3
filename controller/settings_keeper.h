#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "app/config_store.h"
#include "app/logger.h"
#include "controller/controller_feature.h"
#include "pipeline/pipeline.h"
#include "pipeline/scheduler.h"

namespace vantrel {

// What a successful save did besides writing the file.
struct SaveOutcome {
  Config previous;                   // the settings before the save
  std::optional<Error> folderError;  // the output or work folder could not be made
};

// The settings: reading, saving, resetting, and the entry that starts Vantrel at login.
//
// Threading: see ControllerFeature; `changed` is emitted on this object's thread, before the call
// that made the change returns.
class SettingsKeeper : public ControllerFeature {
  Q_OBJECT

 public:
  SettingsKeeper(QString configPath, std::shared_ptr<ConfigStore> store,
                 std::shared_ptr<Logger> logger, std::shared_ptr<Pipeline> pipeline,
                 std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);

  Config settings() const;
  // What keeps a run from starting, in the order to ask about it.
  std::vector<Problem> problems() const;
  // config.json could not be read at start and was left as it is: the first save replaces it.
  void setConfigKept(bool kept);
  bool configKept() const;

  // Writes the settings, makes them current and creates their folders (a changed run time
  // moves the next run at once). A client secret kept in the secret store goes there first,
  // which may block for the store's time limit. On an error nothing changed.
  Result<SaveOutcome> save(const Config& cfg);
  // Writes and makes current the default settings and removes the login entry.
  Result<Config> reset();
  // Writes or removes the entry that starts Vantrel at login; the setting is saved apart.
  Result<void> setStartAtLogin(bool on);
  // The first-run questions are answered; the next save writes it.
  void markSetupDone();
  // The user was told that a closed window leaves Vantrel in the tray; written at once, so that
  // it is told once ever, unless config.json was kept unread.
  void markTrayNoticeShown();

 signals:
  // Saved or reset: what the window shows of the settings may have changed.
  void changed();

 private:
  Result<void> write(const Config& cfg) const;

  QString configPath_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
  std::shared_ptr<Scheduler> scheduler_;
  bool configKept_ = false;
};

}  // namespace vantrel
