#pragma once

#include <QString>

#include <memory>

#include "app/config_store.h"
#include "app/logger.h"
#include "controller/controller_feature.h"

namespace vantrel {

// Prepares the intro by hand (the Settings pane's button), one preparation at a time.
//
// Threading: see ControllerFeature; every signal is emitted on this object's thread.
class IntroPreparation : public ControllerFeature {
  Q_OBJECT

 public:
  IntroPreparation(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
                   QObject* parent = nullptr);

  // Nothing while a preparation runs.
  void start();
  bool preparing() const;

 signals:
  // How far the preparation is, as the tool reports it.
  void progress(const QString& text);
  void prepared();
  void failed(const QString& error);

 private:
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  bool preparing_ = false;
};

}  // namespace vantrel
