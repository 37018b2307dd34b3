#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/context.h"
#include "app/logger.h"
#include "pipeline/failure.h"
#include "pipeline/job_observer.h"

namespace vantrel {

// How far a job has come, for a progress bar and a stage line.
struct JobProgress {
  Step step = Step::none;
  size_t vod = 0;   // the VOD being worked on, from 1; 0 when none is
  size_t vods = 0;  // how many VODs the job works on; 0 while that is not known
  std::optional<double> percent;
  std::optional<double> secondsLeft;
  std::string subject;  // what the stage works on: a file, the channel, or empty
  friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

// What the window shows of the jobs: the state and its detail, the progress, and why the last
// job failed. Each state is logged as it begins.
//
// Threading: any thread; `mu_` guards the fields and is held only to read or write them. The
// change and notice callbacks are called without it, on the thread that made the change.
class JobStatus : public JobObserver {
 public:
  explicit JobStatus(std::shared_ptr<Logger> logger);

  void setOnChange(std::function<void()> callback);
  void setOnNotice(std::function<void(const Notice&)> callback);
  std::pair<State, std::string> status() const;
  JobProgress progress() const;
  std::optional<Failure> failure() const;
  // How many videos the last job delivered, once it has ended well; 0 until then.
  size_t videosReady() const;

  // A job begins or ends: the progress starts afresh, and a job that begins forgets the last
  // failure.
  void reset(bool jobBegins);
  void setVod(size_t vod, size_t vods);
  // The job delivered `count` videos; told with the state that follows.
  void setVideosReady(size_t count);
  void report(const Progress& report);
  // `err` at the step and on the subject shown now.
  Failure describe(const Error& err) const;
  // Shows a failure: its record, and the state's detail in one line (the tool's whole output
  // is kept for Details, not the log).
  void fail(const Failure& failure, const std::string& detail);
  // Tells of a change the status itself does not hold, such as a new upload in the queue.
  void changed();

  void began(State state, const std::string& subject) override;
  void stepBegan(Step step) override;
  void tell(Notice::Kind kind, const std::string& text) override;

 private:
  std::shared_ptr<Logger> logger_;
  mutable std::mutex mu_;
  State state_ = State::idle;
  std::string detail_;
  std::string subject_;  // the detail the state began with: what the step works on
  JobProgress progress_;
  std::optional<Failure> failure_;
  size_t videosReady_ = 0;
  std::string item_;  // what the download's last report was about
  std::function<void()> onChange_;
  std::function<void(const Notice&)> onNotice_;
};

}  // namespace vantrel
