#include "pipeline/scheduler.h"

#include "app/local_time.h"
#include "app/text.h"

namespace vantrel {

Result<WallClock::time_point> NextRun(WallClock::time_point now, std::string_view runTime) {
  if (runTime.empty()) {
    return Unexpected(Error("run time is empty"));
  }
  ASSIGN_OR_RETURN(auto runAt, parseRunTime(runTime));
  // One run per calendar day: today's run is due at the first moment the clock shows the time.
  const std::chrono::year_month_day today = localTime(WallClock::to_time_t(now)).date();
  const std::chrono::seconds at =
      std::chrono::hours(runAt.hour) + std::chrono::minutes(runAt.minute);
  const auto first = firstLocalInstant(today, at);
  return first > now ? first
                     : firstLocalInstant(std::chrono::sys_days(today) + std::chrono::days(1), at);
}

Scheduler::Scheduler(std::shared_ptr<ConfigStore> store_, std::shared_ptr<Logger> logger_,
                     std::shared_ptr<Pipeline> pipe_, Clock clock_,
                     std::chrono::milliseconds slice_)
    : store(std::move(store_)),
      logger(std::move(logger_)),
      pipe(std::move(pipe_)),
      clock(std::move(clock_)),
      slice(slice_) {}

void Scheduler::notify() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu);
    callback = onChange;
  }
  if (callback) {
    callback();
  }
}

std::chrono::milliseconds Scheduler::untilNext(WallClock::time_point now) {
  const Config cfg = store->Get();
  auto when = NextRun(now, cfg.DailyRunTime);
  WallClock::time_point target;
  if (when) {
    target = *when;
  } else {
    logger->Logf("scheduler: {}, checking again in an hour", when.error());
    target = now + std::chrono::hours(1);
  }
  {
    std::lock_guard lock(mu);
    next = target;
  }
  notify();
  return std::chrono::duration_cast<std::chrono::milliseconds>(target - clock());
}

Scheduler::Wake Scheduler::wait(const Context& ctx, WallClock::time_point target, bool takeRunNow) {
  std::unique_lock lock(queueMu);
  for (;;) {
    if (ctx.done()) {
      return Wake::Cancelled;
    }
    if (takeRunNow && runNow) {
      runNow = false;
      return Wake::RunNow;
    }
    if (takeRunNow && rescheduled) {
      rescheduled = false;
      return Wake::Rescheduled;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(target - clock());
    if (remaining <= std::chrono::milliseconds(0)) {
      return Wake::Due;
    }
    ctx.waitUntilFor(lock, queueCv, std::min(remaining, slice),
                     [&] { return takeRunNow && (runNow || rescheduled); });
  }
}

bool Scheduler::waitUntil(const Context& ctx, WallClock::time_point target) {
  if (!ctx.valid()) {
    return false;
  }
  return wait(ctx, target, false) == Wake::Due;
}

void Scheduler::Loop(const Context& ctx) {
  if (!ctx.valid()) {
    return;
  }
  for (;;) {
    untilNext(clock());
    const Wake wake = wait(ctx, Next(), true);
    if (wake == Wake::Cancelled) {
      return;
    }
    if (wake == Wake::Rescheduled) {
      continue;
    }
    fire(ctx, wake == Wake::RunNow);
  }
}

void Scheduler::fire(const Context& ctx, bool manual) {
  if (Paused() && !manual) {
    logger->Log("scheduled run skipped: paused");
    return;
  }
  const auto problems = store->Get().Validate();
  if (!problems.empty()) {
    logger->Logf("run is waiting for settings: {}", join(problems, "; "));
    askForSettings(problems);
    return;
  }
  auto r = pipe->Run(ctx);
  if (!r) {
    if (is(r.error(), errCanceled)) {
      logger->Log("run cancelled");
    } else {
      logger->Logf("run failed: {}", r.error());
    }
  }
}

void Scheduler::askForSettings(const std::vector<std::string>& problems) {
  std::function<void(const std::vector<std::string>&)> callback;
  {
    std::lock_guard lock(mu);
    callback = onProblems;
  }
  if (callback) {
    callback(problems);
  }
}

void Scheduler::RunNow() {
  {
    std::lock_guard lock(queueMu);
    runNow = true;
  }
  queueCv.notify_all();
}

void Scheduler::Reschedule() {
  untilNext(clock());
  {
    std::lock_guard lock(queueMu);
    rescheduled = true;
  }
  queueCv.notify_all();
}

bool Scheduler::TogglePause() {
  bool now;
  {
    std::lock_guard lock(mu);
    paused = !paused;
    now = paused;
  }
  notify();
  return now;
}

bool Scheduler::Paused() const {
  std::lock_guard lock(mu);
  return paused;
}

WallClock::time_point Scheduler::Next() const {
  std::lock_guard lock(mu);
  return next;
}

void Scheduler::SetOnChange(std::function<void()> callback) {
  std::lock_guard lock(mu);
  onChange = std::move(callback);
}

void Scheduler::SetOnProblems(std::function<void(const std::vector<std::string>&)> callback) {
  std::lock_guard lock(mu);
  onProblems = std::move(callback);
}

}  // namespace vantrel
