#pragma once

#include <string>

#include "pipeline/stages.h"

namespace vantrel {

// Something the user should hear of even with the window hidden.
struct Notice {
  enum class Kind { finished, failed, approvalWaiting, quotaUsed, signInNeeded };
  Kind kind;
  std::string text;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// Whoever shows how a job goes: the parts of a job tell it each stage they begin and each
// notice for the user. It records no failure: the job's end does that.
//
// Threading: called on the job's thread; an implementation guards what it shares.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // A stage begins on `subject` (a file, the channel, or empty); its progress starts afresh.
  virtual void began(State state, const std::string& subject) = 0;
  // A step within the stage, such as adding the intro while splicing.
  virtual void stepBegan(Step step) = 0;
  virtual void tell(Notice::Kind kind, const std::string& text) = 0;
};

}  // namespace vantrel
