#pragma once

#include <QString>

#include <memory>

#include "app/config_store.h"
#include "app/logger.h"
#include "controller/controller_feature.h"
#include "pipeline/pipeline.h"

namespace vantrel {

// Asks whether a Twitch channel exists, for the Settings pane, once the tools are ready.
//
// Threading: see ControllerFeature; every signal is emitted on this object's thread.
class ChannelCheck : public ControllerFeature {
  Q_OBJECT

 public:
  ChannelCheck(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
               std::shared_ptr<Pipeline> pipeline, QObject* parent = nullptr);

  // Looks `channel` up with the current settings; answers with one of the signals below.
  void check(const QString& channel);

 signals:
  // The check waits for yt-dlp, which is still being made ready.
  void waiting(const QString& channel);
  // The channel exists; `cataloged` when its VODs were recorded before.
  void checked(const QString& channel, bool cataloged);
  void notFound(const QString& channel, const QString& error);
  // Nothing is known about the channel: yt-dlp or Twitch could not be reached.
  void lookupFailed(const QString& channel, const QString& error);
  void cancelled(const QString& channel);

 private:
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
};

}  // namespace vantrel
