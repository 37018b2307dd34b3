/*
 * Runs the pipeline once a day and on request, from a loop that works out the next time, sleeps
 * until then or until a request, and runs the job on its own thread. untilNext() stores the time
 * to wait for, wait() tells why the sleep ended, and fire() checks the pause and the settings
 * before a run. Other threads reach the loop through flags set under queueMu_ and a wake-up of
 * queueCv_. The two mutexes are not held together here.
 */
#include "pipeline/scheduler.h"

#include "app/local_time.h"
#include "app/text.h"

namespace vantrel {

Result<WallClock::time_point> nextRun(WallClock::time_point now, std::string_view runTime) {
  if (runTime.empty()) {
    return Unexpected(Error("run time is empty"));
  }
  ASSIGN_OR_RETURN(auto runAt, parseRunTime(runTime));
  // One run per calendar day: today's run is due at the first moment the clock shows the time.
  const std::chrono::year_month_day today = localTime(WallClock::to_time_t(now)).date();
  const std::chrono::seconds at =
      std::chrono::hours(runAt.hour) + std::chrono::minutes(runAt.minute);
  const auto first = firstLocalInstant(today, at);
  // A time equal to now counts as passed: with a run time of 04:30, a call at 03:00 gives today's
  // 04:30, and one at 04:30 sharp gives tomorrow's.
  return first > now ? first
                     : firstLocalInstant(std::chrono::sys_days(today) + std::chrono::days(1), at);
}

Scheduler::Scheduler(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
                     std::shared_ptr<Pipeline> pipe, Clock clock, std::chrono::milliseconds slice)
    : store_(std::move(store)),
      logger_(std::move(logger)),
      pipe_(std::move(pipe)),
      clock_(std::move(clock)),
      slice_(slice) {}

void Scheduler::notify() {
  std::function<void()> callback;
  {
    // The callback is copied and called after the unlock, since one that asks for next() or
    // paused() would lock mu_ a second time.
    std::lock_guard lock(mu_);
    callback = onChange_;
  }
  if (callback) {
    callback();
  }
}

std::chrono::milliseconds Scheduler::untilNext(WallClock::time_point now) {
  const Config cfg = store_->get();
  auto when = nextRun(now, cfg.dailyRunTime);
  WallClock::time_point target;
  if (when) {
    target = *when;
  } else {
    logger_->logf("scheduler: {}, checking again in an hour", when.error());
    target = now + std::chrono::hours(1);
  }
  {
    std::lock_guard lock(mu_);
    next_ = target;
  }
  notify();
  return std::chrono::duration_cast<std::chrono::milliseconds>(target - clock_());
}

Scheduler::Wake Scheduler::wait(const Context& ctx, WallClock::time_point target, bool takeRunNow) {
  std::unique_lock lock(queueMu_);
  for (;;) {
    // The order decides when several hold at once: the end of the context, a request for a run, a
    // new run time, then the due time. A request passed over keeps its flag and ends the loop's
    // next wait at once.
    if (ctx.done()) {
      return Wake::cancelled;
    }
    if (takeRunNow && runNow_) {
      runNow_ = false;
      return Wake::runNow;
    }
    if (takeRunNow && rescheduled_) {
      rescheduled_ = false;
      return Wake::rescheduled;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(target - clock_());
    if (remaining <= std::chrono::milliseconds(0)) {
      return Wake::due;
    }
    // With 70 seconds left and a slice of 30 the waits last at most 30, 30 and 10 seconds. The
    // predicate ends one early only for a caller that takes requests.
    ctx.waitUntilFor(lock, queueCv_, std::min(remaining, slice_),
                     [&] { return takeRunNow && (runNow_ || rescheduled_); });
  }
}

bool Scheduler::waitUntil(const Context& ctx, WallClock::time_point target) {
  if (!ctx.valid()) {
    return false;
  }
  return wait(ctx, target, false) == Wake::due;
}

void Scheduler::loop(const Context& ctx) {
  if (!ctx.valid()) {
    return;
  }
  for (;;) {
    untilNext(clock_());
    const Wake wake = wait(ctx, next(), true);
    if (wake == Wake::cancelled) {
      return;
    }
    if (wake == Wake::rescheduled) {
      continue;
    }
    // The loop is held here until the job ends. Requests made meanwhile stay in their flags, and
    // the next time is worked out from the clock afterwards.
    fire(ctx, wake == Wake::runNow);
  }
}

void Scheduler::fire(const Context& ctx, bool manual) {
  if (paused() && !manual) {
    logger_->log("scheduled run skipped: paused");
    return;
  }
  const auto problems = store_->get().validate();
  if (!problems.empty()) {
    logger_->logf("run is waiting for settings: {}", join(problems, "; "));
    askForSettings(problems);
    return;
  }
  auto r = runAfterOtherJobs(ctx, manual);
  if (!r) {
    if (is(r.error(), errCanceled)) {
      logger_->log("run cancelled");
    } else {
      logger_->logf("run failed: {}", r.error());
    }
  }
}

bool Scheduler::droppedSince(unsigned seen) {
  std::lock_guard lock(queueMu_);
  return dropped_ != seen;
}

Result<void> Scheduler::runAfterOtherJobs(const Context& ctx, bool manual) {
  unsigned seen;
  {
    std::lock_guard lock(queueMu_);
    // A count needs no reset: if it reads 2 here and dropQueued() makes it 3 during the wait, this
    // request was dropped.
    seen = dropped_;
  }
  for (;;) {
    if (manual && droppedSince(seen)) {
      logger_->log("the run asked for was dropped: the job in progress was cancelled");
      return Unexpected(errCanceled);
    }
    auto r = pipe_->run(ctx, manual);
    if (r || !is(r.error(), errRunInProgress)) {
      return r;
    }
    // A job started by hand holds the pipeline: the run follows it, not a day later.
    logger_->log(manual ? "the run asked for waits for the job in progress to end"
                        : "the daily run waits for the job in progress to end");
    // Another job may take the pipeline between this wait and the next run(), hence the loop.
    if (!pipe_->waitIdle(ctx)) {
      return Unexpected(errCanceled);
    }
  }
}

void Scheduler::askForSettings(const std::vector<std::string>& problems) {
  std::function<void(const std::vector<std::string>&)> callback;
  {
    std::lock_guard lock(mu_);
    callback = onProblems_;
  }
  if (callback) {
    callback(problems);
  }
}

void Scheduler::runNow() {
  {
    std::lock_guard lock(queueMu_);
    runNow_ = true;
  }
  queueCv_.notify_all();
}

// Nobody is woken: a waiting run compares the count once the job ahead of it ends.
void Scheduler::dropQueued() {
  std::lock_guard lock(queueMu_);
  runNow_ = false;
  ++dropped_;
}

void Scheduler::reschedule() {
  // Done on the caller's thread, so next() is right on return even while the loop is busy with a
  // job.
  untilNext(clock_());
  {
    std::lock_guard lock(queueMu_);
    rescheduled_ = true;
  }
  queueCv_.notify_all();
}

bool Scheduler::togglePause() {
  bool now;
  {
    std::lock_guard lock(mu_);
    paused_ = !paused_;
    now = paused_;
  }
  notify();
  return now;
}

bool Scheduler::paused() const {
  std::lock_guard lock(mu_);
  return paused_;
}

WallClock::time_point Scheduler::next() const {
  std::lock_guard lock(mu_);
  return next_;
}

void Scheduler::setOnChange(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  onChange_ = std::move(callback);
}

void Scheduler::setOnProblems(std::function<void(const std::vector<std::string>&)> callback) {
  std::lock_guard lock(mu_);
  onProblems_ = std::move(callback);
}

}  // namespace vantrel
