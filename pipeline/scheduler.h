#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/context.h"
#include "app/logger.h"
#include "pipeline/pipeline.h"

namespace vantrel {

// The longest single wait: the wall clock is read again after each, so a run that fell due
// while the computer slept starts soon after it wakes, and a clock change takes effect.
inline constexpr std::chrono::milliseconds schedulerSlice{30000};

// When the next daily run is due: today at the run time, or tomorrow when that has passed.
Result<WallClock::time_point> nextRun(WallClock::time_point now, std::string_view runTime);

// Starts the pipeline's run once a day at the configured time, and on request.
//
// Threading: Loop runs on a thread of its own and runs the jobs there. RunNow, Reschedule,
// togglePause(), paused() and next() may be called from any thread. `queueMu_` guards the wake-up
// requests, `mu_` the fields below it; the change and problems callbacks are called without a
// lock, on the loop's thread or the one that changed the state.
class Scheduler {
 public:
  using Clock = std::function<WallClock::time_point()>;

  Scheduler(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
            std::shared_ptr<Pipeline> pipe, Clock clock = WallClock::now,
            std::chrono::milliseconds slice = schedulerSlice);

  // Runs until the context ends.
  void loop(const Context& ctx);
  // Asks for a run as soon as possible; a second request while one waits is dropped.
  void runNow();
  // Forgets the runs asked for that have not begun: the one in the queue, and one waiting for
  // another job to end. The daily run is not dropped. Any thread.
  void dropQueued();
  // The daily run time was changed: next() follows it at once, and so does the loop's wait. Any
  // thread.
  void reschedule();
  bool togglePause();
  bool paused() const;
  WallClock::time_point next() const;
  void setOnChange(std::function<void()> callback);
  void setOnProblems(std::function<void(const std::vector<std::string>&)> callback);

  // Blocks until the wall clock reaches `target`; false when the context ends first.
  bool waitUntil(const Context& ctx, WallClock::time_point target);

 private:
  enum class Wake { due, runNow, rescheduled, cancelled };
  Wake wait(const Context& ctx, WallClock::time_point target, bool takeRunNow);
  std::chrono::milliseconds untilNext(WallClock::time_point now);
  void fire(const Context& ctx, bool manual);
  // Runs the pipeline, once any other job that holds it has ended.
  Result<void> runAfterOtherJobs(const Context& ctx, bool manual);
  // True when dropQueued() was called since `dropped_` read `seen`.
  bool droppedSince(unsigned seen);
  void askForSettings(const std::vector<std::string>& problems);
  void notify();

  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipe_;
  Clock clock_;
  std::chrono::milliseconds slice_;

  std::mutex queueMu_;
  std::condition_variable_any queueCv_;
  bool runNow_ = false;       // the one-slot "Run now" queue
  bool rescheduled_ = false;  // the loop's wait is to end and the next run be computed again
  unsigned dropped_ = 0;      // counts dropQueued(), so that a waiting run sees it was dropped

  mutable std::mutex mu_;
  bool paused_ = false;
  WallClock::time_point next_{};
  std::function<void()> onChange_;
  std::function<void(const std::vector<std::string>&)> onProblems_;
};

}  // namespace vantrel
