#pragma once

#include <memory>
#include <vector>

#include "controller/controller_feature.h"
#include "pipeline/cleanup.h"
#include "pipeline/pipeline.h"

namespace vantrel {

// The Cleanup tab's files: what may be deleted, and deleting exactly that list. Both are
// refused while a run may be using the files.
//
// Threading: see ControllerFeature.
class FileCleanup : public ControllerFeature {
  Q_OBJECT

 public:
  explicit FileCleanup(std::shared_ptr<Pipeline> pipeline, QObject* parent = nullptr);

  Result<std::vector<Candidate>> candidates() const;
  Result<void> deleteFiles(const std::vector<Candidate>& files);

 private:
  std::shared_ptr<Pipeline> pipeline_;
};

}  // namespace vantrel
