#pragma once

#include <QString>

#include <memory>

#include "app/config_store.h"
#include "app/logger.h"
#include "controller/controller_feature.h"
#include "pipeline/pipeline.h"
#include "pipeline/scheduler.h"

namespace vantrel {

// Runs started by hand: "Run now", the latest VOD, the catalog, cancelling, pausing, and the
// approval of a cut with its preview.
//
// Threading: see ControllerFeature; every signal is emitted on this object's thread.
class Runs : public ControllerFeature {
  Q_OBJECT

 public:
  Runs(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
       std::shared_ptr<Pipeline> pipeline, std::shared_ptr<Scheduler> scheduler,
       QObject* parent = nullptr);

  void runNow();
  // Looks the newest VOD up and runs it, unless it was handled before: latestAlreadyHandled.
  void runLatest();
  // Runs the newest VOD without asking.
  void runLatestAnyway();
  void startCatalog();
  // Cancels the job in progress and drops the runs asked for that wait for it.
  void cancel();
  void togglePause();
  // Hands the cut to a run that waits for approval; false when none waits.
  bool approve(double seconds);
  void regeneratePreview(double seconds);

 signals:
  void latestAlreadyHandled();
  void latestLookupFailed(const QString& error);
  // A run or catalog started here failed before the engine could say so in its status; a
  // cancelled one reports nothing.
  void runFailed(const QString& error);
  void previewUpdated();
  void previewFailed(const QString& error);

 private:
  // Hands a job's unseen failure to runFailed.
  void reportFailure(const std::optional<QString>& error);

  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
  std::shared_ptr<Scheduler> scheduler_;
};

}  // namespace vantrel
