#pragma once

#include <string>

#include "app/error.h"
#include "pipeline/stages.h"

namespace vantrel {

// A failed step told plainly, with the tool's own words kept for whoever asks.
struct Failure {
  std::string summary;  // "Cutting 20261214-v1005.mp4 failed: ffmpeg could not read the file"
  std::string details;  // the error and the tool's whole output
  // The summary in two parts, for where one line cannot hold it: "Cutting 20261214-v1005.mp4
  // failed" and "ffmpeg could not read the file".
  std::string headline;
  std::string reason;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// `subject_` is what the step worked on: a file or the channel.
Failure describeFailure(Step step, const std::string& subject, const Error& err);
// YouTube will upload nothing more until the user signs in again.
bool needsSignIn(const Error& err);

}  // namespace vantrel
