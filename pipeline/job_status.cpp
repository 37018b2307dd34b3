/*
 * Keeps the state, progress and last failure of the jobs in one place, written by the job and read
 * by the window. Most writers change the fields under `mu_` and then call changed(), which lets
 * the window read them again; reset(), setVod() and setVideosReady() call nothing and show with
 * the next change.
 */
#include "pipeline/job_status.h"

namespace vantrel {

JobStatus::JobStatus(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}

void JobStatus::setOnChange(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  onChange_ = std::move(callback);
}

void JobStatus::setOnNotice(std::function<void(const Notice&)> callback) {
  std::lock_guard lock(mu_);
  onNotice_ = std::move(callback);
}

std::pair<State, std::string> JobStatus::status() const {
  std::lock_guard lock(mu_);
  return {state_, detail_};
}

JobProgress JobStatus::progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

std::optional<Failure> JobStatus::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

size_t JobStatus::videosReady() const {
  std::lock_guard lock(mu_);
  return videosReady_;
}

void JobStatus::reset(bool jobBegins) {
  std::lock_guard lock(mu_);
  progress_ = {};
  item_.clear();
  // A job's end leaves the failure and the count in place, so that they can still be read
  // afterwards.
  if (jobBegins) {
    failure_.reset();
    videosReady_ = 0;
  }
}

void JobStatus::setVideosReady(size_t count) {
  std::lock_guard lock(mu_);
  videosReady_ = count;
}

void JobStatus::setVod(size_t vod, size_t vods) {
  std::lock_guard lock(mu_);
  progress_.vod = vod;
  progress_.vods = vods;
  item_.clear();
}

void JobStatus::report(const Progress& report) {
  {
    std::lock_guard lock(mu_);
    // One download fetches the VODs one after another, each report naming its own; the first
    // one keeps a number set before it.
    if (progress_.step == Step::downloading && !report.item.empty() && report.item != item_) {
      // After setVod(0, 3) the first item makes this 1 and the second 2; after setVod(1, 1) the
      // first item leaves it at 1.
      if (!item_.empty() || progress_.vod == 0) {
        ++progress_.vod;
      }
      item_ = report.item;
      if (progress_.vods > 0) {  // the list may have grown since it was counted
        progress_.vods = std::max(progress_.vods, progress_.vod);
      }
    }
    detail_ = report.text;
    progress_.percent = report.percent;
    progress_.secondsLeft = report.secondsLeft;
  }
  changed();
}

Failure JobStatus::describe(const Error& err) const {
  std::lock_guard lock(mu_);
  // Reads the step and subject as they stand, so call it before began() replaces them.
  return describeFailure(progress_.step, subject_, err);
}

void JobStatus::fail(const Failure& failure, const std::string& detail) {
  {
    std::lock_guard lock(mu_);
    // Stored before began() runs the callback, so a window that asks for failure() from there
    // already finds it.
    failure_ = failure;
  }
  began(State::error, detail);
}

void JobStatus::changed() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    // Called on a copy and after unlocking, because a callback that reads status() would otherwise
    // lock `mu_` twice and hang.
    callback = onChange_;
  }
  if (callback) {
    callback();
  }
}

void JobStatus::began(State state, const std::string& subject) {
  {
    std::lock_guard lock(mu_);
    state_ = state;
    detail_ = subject;
    // Later reports overwrite `detail_`, while this copy still names the file or channel when an
    // error has to be described.
    subject_ = subject;
    progress_.subject = subject;
    progress_.step = stepOf(state);
    progress_.percent.reset();
    progress_.secondsLeft.reset();
  }
  if (subject.empty()) {
    logger_->log(string(state));
  } else {
    logger_->logf("{}: {}", string(state), subject);
  }
  changed();
}

void JobStatus::stepBegan(Step step) {
  {
    std::lock_guard lock(mu_);
    progress_.step = step;
    progress_.percent.reset();
    progress_.secondsLeft.reset();
  }
  changed();
}

void JobStatus::tell(Notice::Kind kind, const std::string& text) {
  std::function<void(const Notice&)> callback;
  {
    std::lock_guard lock(mu_);
    callback = onNotice_;
  }
  if (callback) {
    callback(Notice{kind, text});
  }
}

}  // namespace vantrel
