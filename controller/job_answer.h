#pragma once

#include <QString>

#include <optional>

#include "controller/qt_text.h"
#include "pipeline/pipeline.h"

namespace vantrel {

// What the window must be told of a job started from it. One that failed after it began shows
// why on the Dashboard, and a cancelled one reports nothing; only one that could not begin
// (another job runs, settings are missing) needs saying.
inline std::optional<QString> unseenFailure(const Pipeline& pipeline, const Result<void>& job) {
  if (job || is(job.error(), errCanceled) || pipeline.lastFailure()) {
    return std::nullopt;
  }
  return errorText(job.error());
}

}  // namespace vantrel
