/*
 * Runs the retry of waiting uploads as a background task and reads the upload notes directly from
 * the pipeline.
 */
#include "controller/uploads.h"

#include "controller/job_answer.h"

namespace vantrel {

namespace {

// A free function with its own share of the pipeline, so the job needs nothing from the Uploads
// object.
std::optional<QString> retryJob(const Context& ctx, const std::shared_ptr<Pipeline>& pipeline) {
  return unseenFailure(*pipeline, pipeline->retryUploads(ctx));
}

}  // namespace

Uploads::Uploads(std::shared_ptr<Pipeline> pipeline, QObject* parent)
    : ControllerFeature(parent), pipeline_(std::move(pipeline)) {}

void Uploads::retry() {
  assertOnThread();
  runTask(
      &retryJob,
      [this](const std::optional<QString>& error) {
        if (error) {
          emit retryFailed(*error);
        }
      },
      pipeline_);
}

std::map<std::string, UploadNote> Uploads::notes() const {
  assertOnThread();
  return pipeline_->uploadNotes();
}

}  // namespace vantrel
