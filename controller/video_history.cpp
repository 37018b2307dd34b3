/*
 * Lists handled VODs straight from the bookkeeping in the config folder, but sends every removal
 * through the pipeline.
 */
#include "controller/video_history.h"

namespace vantrel {

VideoHistory::VideoHistory(std::shared_ptr<Pipeline> pipeline, QObject* parent)
    : ControllerFeature(parent), pipeline_(std::move(pipeline)) {}

Result<std::vector<ProcessedVod>> VideoHistory::processedVideos() const {
  assertOnThread();
  // A Bookkeeping is made for each call, so no list is kept here.
  return Bookkeeping(pipeline_->folders().config).processedVods();
}

Result<void> VideoHistory::forget(const std::string& id) {
  assertOnThread();
  return pipeline_->forgetVod(id);
}

Result<void> VideoHistory::resetArchive() {
  assertOnThread();
  return pipeline_->resetArchive();
}

}  // namespace vantrel
