#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/context.h"
#include "pipeline/program.h"

namespace vantrel {

// Runs work started from the window, each task on a thread of its own with a context of its
// own, and carries what the tasks report back to the owner's thread.
//
// Threading: the runner belongs to its owner's thread (the UI thread in the program).
// setParentContext(), start(), stop(), finish(), finishBy() and the destructor are called there. A
// task runs on its own thread and reaches the owner only through the Post it is handed, which may
// be called from any thread and may outlive the runner: what it posts runs later on the owner's
// thread, and nothing posted runs once stop() has begun. Posted functions may use the owner; the
// task itself may only hand the owner on to them, because a task that outlives finish()'s
// limit is let go and may still be running when the owner is gone.
class TaskRunner {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Work = std::function<void(const Context& ctx, const Post& post)>;

  explicit TaskRunner(QObject* owner);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  // Finishes as finish() would, waiting at most cancelWaitDelay.
  ~TaskRunner();

  // Tasks started from now on end when `ctx` ends; a missing context changes nothing.
  void setParentContext(const Context& ctx);
  // Starts `work`; nothing once finish() has begun. The function returned cancels this task
  // alone.
  CancelFunc start(Work work);
  // Posts onto the owner's thread, from any thread; what stop() finds not yet run is skipped.
  Post poster() const;
  // Stops posting, cancels every task and waits at most `limit` for them all. True when they
  // all ended; those that did not are let go.
  bool finish(std::chrono::milliseconds limit);
  // finish() in two halves, so that several runners are all cancelled before any is waited for:
  // stop() stops posting and cancels, finishBy() waits until `deadline`.
  void stop();
  bool finishBy(std::chrono::steady_clock::time_point deadline);
  // Tasks started and not yet ended.
  int running() const;

 private:
  struct Mailbox;
  struct Task {
    CancelFunc cancel;
    BackgroundTask thread;
  };
  void forgetEnded();

  std::shared_ptr<Mailbox> mailbox_;
  Context parent_ = Context::background();
  std::vector<Task> tasks_;
  bool finished_ = false;
};

}  // namespace vantrel
