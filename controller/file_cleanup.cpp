/*
 * Passes both cleanup requests straight to the pipeline on the caller's thread, without starting a
 * task, and hands its result or error back unchanged.
 */
#include "controller/file_cleanup.h"

namespace vantrel {

FileCleanup::FileCleanup(std::shared_ptr<Pipeline> pipeline, QObject* parent)
    : ControllerFeature(parent), pipeline_(std::move(pipeline)) {}

Result<std::vector<Candidate>> FileCleanup::candidates() const {
  assertOnThread();
  return pipeline_->cleanupCandidates(WallClock::now());
}

Result<void> FileCleanup::deleteFiles(const std::vector<Candidate>& files) {
  assertOnThread();
  return pipeline_->deleteFiles(files);
}

}  // namespace vantrel
