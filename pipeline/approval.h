#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/context.h"

namespace vantrel {

// The cut that waits for the user's approval.
struct PendingCut {
  std::string vodPath;
  double cut = 0;
  std::string preview;  // empty when no preview could be made
  double duration = 0;  // the VOD's length in seconds; 0 when it could not be measured
  friend bool operator==(const PendingCut&, const PendingCut&) = default;
};

// The hand-off of a cut between the job that waits for it and the window that approves it: a
// time passes only while a job waits for it, and the cut is pending only as long.
//
// Threading: await() on the job's thread; approve, pending and setPreview from any thread.
// `onChange` is called without the lock, on the thread that named a new preview.
class Approval {
 public:
  explicit Approval(std::function<void()> onChange);

  // Makes `cut` pending, calls `shown` (which tells the user), then blocks until approve() hands
  // a time or `ctx` ends (its error then); a time handed from the moment the cut is pending
  // counts. The cut is no longer pending once this returns.
  Result<double> await(const Context& ctx, const PendingCut& cut,
                       const std::function<void()>& shown);
  // Hands a time to a job that waits for approval; false when none waits.
  bool approve(double seconds);
  std::optional<PendingCut> pending() const;
  // From now on the pending cut of `vodPath` names `preview`; nothing when another or none waits.
  void setPreview(const std::string& vodPath, const std::string& preview);

 private:
  const std::function<void()> onChange_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<PendingCut> pending_;
  bool waiting_ = false;
  std::optional<double> approved_;
};

}  // namespace vantrel
