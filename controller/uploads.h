#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string>

#include "controller/controller_feature.h"
#include "pipeline/pipeline.h"

namespace vantrel {

// The finished videos that wait for YouTube: trying them again by hand, and what became of
// each VOD's upload.
//
// Threading: see ControllerFeature; every signal is emitted on this object's thread.
class Uploads : public ControllerFeature {
  Q_OBJECT

 public:
  explicit Uploads(std::shared_ptr<Pipeline> pipeline, QObject* parent = nullptr);

  // Uploads the finished videos that wait for YouTube, as a job of the pipeline.
  void retry();
  // Per VOD id: uploaded or waiting, with its YouTube title; a VOD not named was not uploaded.
  std::map<std::string, UploadNote> notes() const;

 signals:
  // The retry could not begin (another job runs); a cancelled one reports nothing.
  void retryFailed(const QString& error);

 private:
  std::shared_ptr<Pipeline> pipeline_;
};

}  // namespace vantrel
