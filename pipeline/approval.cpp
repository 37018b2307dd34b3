/*
 * Passes one time from approve() to a blocked await() through `approved_`, with `mu_` guarding the
 * slot and `cv_` waking the waiter.
 */
#include "pipeline/approval.h"

namespace vantrel {

Approval::Approval(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

Result<double> Approval::await(const Context& ctx, const PendingCut& cut,
                               const std::function<void()>& shown) {
  {
    // Waiting from here, so that a time handed as soon as the cut shows is not lost.
    std::lock_guard lock(mu_);
    pending_ = cut;
    approved_.reset();
    waiting_ = true;
  }
  shown();
  std::unique_lock lock(mu_);
  const bool got = ctx.waitUntil(lock, cv_, [this] { return approved_.has_value(); });
  waiting_ = false;
  pending_.reset();
  const std::optional<double> seconds = std::exchange(approved_, std::nullopt);
  // A time that the wait did not report is dropped, and the context's error is returned, or
  // errCanceled when it has none.
  if (!got || !seconds) {
    return Unexpected(ctx.err().value_or(errCanceled));
  }
  return *seconds;
}

bool Approval::approve(double seconds) {
  {
    std::lock_guard lock(mu_);
    // The first time wins: after approve(12), an approve(15) that comes before the job wakes
    // returns false and 12 stands.
    if (!waiting_ || approved_) {
      return false;
    }
    approved_ = seconds;
  }
  cv_.notify_all();
  return true;
}

std::optional<PendingCut> Approval::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

void Approval::setPreview(const std::string& vodPath, const std::string& preview) {
  {
    std::lock_guard lock(mu_);
    // A preview may be ready only after its cut was approved, so it must not land on another VOD's
    // cut.
    if (!pending_ || pending_->vodPath != vodPath) {
      return;
    }
    pending_->preview = preview;
  }
  if (onChange_) {
    onChange_();
  }
}

}  // namespace vantrel
