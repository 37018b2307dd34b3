#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "app/startup.h"
#include "pipeline/pipeline.h"
#include "pipeline/scheduler.h"
#include "tools/ytdlp_install.h"

namespace vantrel {

// A task on a thread of its own whose end can be awaited with a limit.
//
// Threading: the owner's thread alone starts, awaits and destroys the task.
class BackgroundTask {
 public:
  BackgroundTask() = default;
  explicit BackgroundTask(std::function<void()> work);
  BackgroundTask(BackgroundTask&&) = default;
  // A task that still runs in this place is let go, as the destructor does.
  BackgroundTask& operator=(BackgroundTask&& other) noexcept;
  ~BackgroundTask();
  // True when the task ended within `limit` (it is joined then); otherwise it is let go.
  bool finishWithin(std::chrono::milliseconds limit);
  // True once the work has returned (or when there is none).
  bool finished() const;

 private:
  void letGo();

  std::shared_ptr<Signal> done_;
  std::thread thread_;
};

// The running program without its window. Its start opens the log, reads the settings and marks
// the session, prepares yt-dlp in the background, settles where the YouTube token is kept and
// builds the pipeline and the scheduler; once the tools are ready it uploads what waited in the
// queue, once. Its shutdown cancels everything, waits a while for a run and closes the log.
//
// Threading: start, startScheduler and shutdown are called on the main thread; the pipeline and
// scheduler it holds carry their own rules.
class Program {
 public:
  using YouTubeClientMaker = std::function<std::unique_ptr<YouTubeClient>(const Config&)>;
  // Everything is kept in `folders`. `release` and `youtube` are where yt-dlp and YouTube are
  // reached; tests replace both. No `youtube`: the pipeline's own client.
  static std::unique_ptr<Program> start(const Folders& folders,
                                        const YtdlpRelease& release = YtdlpRelease::latest(),
                                        const YouTubeClientMaker& youtube = {});
  // Starts the scheduler loop on its own thread (once the window exists); nothing while it runs.
  void startScheduler();
  // Cancels everything, waits at most `limit` for a run, ends the session cleanly (its mark
  // goes) and closes the log. False when something is still running; the process should then
  // end at once.
  bool shutdown(std::chrono::milliseconds limit = quitWait);

  Core core;
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<Scheduler> scheduler;

 private:
  BackgroundTask ytdlpTask_;
  BackgroundTask schedulerTask_;
  BackgroundTask uploadTask_;
};

}  // namespace vantrel
