/*
 * Gives each task its own thread and cancellable context, and queues what it reports onto the
 * owner's thread through a Mailbox. The runner and every Post share the Mailbox, so a Post used
 * after the runner is gone finds no owner and drops its function. Shutdown closes the Mailbox,
 * cancels the tasks, then waits for them.
 */
#include "controller/task_runner.h"

#include <algorithm>
#include <mutex>

#include "tools/process.h"

namespace vantrel {

// Where posts go. Closing it under its lock means that no post is in flight afterwards, and
// what was posted before but not yet run is skipped.
struct TaskRunner::Mailbox {
  std::mutex mu;
  QObject* owner = nullptr;

  static void post(const std::shared_ptr<Mailbox>& box, std::function<void()> fn) {
    std::lock_guard lock(box->mu);
    if (box->owner != nullptr) {
      // Queued while the lock is held, so close() cannot return, and the owner go away, in the
      // middle of this call.
      QMetaObject::invokeMethod(
          box->owner,
          [box, fn = std::move(fn)] {
            // The mailbox may have closed since the post was queued. open() releases the lock
            // before fn runs, so fn may itself post or stop the runner.
            if (box->open()) {
              fn();
            }
          },
          Qt::QueuedConnection);
    }
  }
  bool open() {
    std::lock_guard lock(mu);
    return owner != nullptr;
  }
  void close() {
    std::lock_guard lock(mu);
    owner = nullptr;
  }
};

TaskRunner::TaskRunner(QObject* owner) : mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->owner = owner;
}

TaskRunner::~TaskRunner() {
  finish(cancelWaitDelay);
}

void TaskRunner::setParentContext(const Context& ctx) {
  if (ctx.valid()) {
    parent_ = ctx;
  }
}

TaskRunner::Post TaskRunner::poster() const {
  return [mailbox = mailbox_](std::function<void()> fn) { Mailbox::post(mailbox, std::move(fn)); };
}

CancelFunc TaskRunner::start(Work work) {
  if (finished_) {
    return [] {};
  }
  forgetEnded();
  auto [ctx, cancel] = Context::withCancel(parent_);
  // The thread's function holds its own work, context and Post, and no pointer to the runner, so
  // it can outlive it.
  tasks_.push_back(Task{
      cancel, BackgroundTask([work = std::move(work), ctx, post = poster()] { work(ctx, post); })});
  return cancel;
}

bool TaskRunner::finish(std::chrono::milliseconds limit) {
  return finishBy(std::chrono::steady_clock::now() + limit);
}

void TaskRunner::stop() {
  finished_ = true;
  mailbox_->close();
  for (auto& task : tasks_) {
    task.cancel();
  }
}

bool TaskRunner::finishBy(std::chrono::steady_clock::time_point deadline) {
  stop();
  bool all = true;
  for (auto& task : tasks_) {
    // All tasks share one deadline: with 500 ms in all, a first task that takes 300 leaves 200 for
    // the second. Past the deadline the wait is 0, not negative.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(0));
    // The wait stands before the &&, so later tasks are still waited for after one has failed to
    // end.
    all = task.thread.finishWithin(left) && all;
  }
  tasks_.clear();
  return all;
}

int TaskRunner::running() const {
  return static_cast<int>(std::count_if(tasks_.begin(), tasks_.end(),
                                        [](const Task& t) { return !t.thread.finished(); }));
}

void TaskRunner::forgetEnded() {
  std::erase_if(tasks_, [](Task& t) { return t.thread.finished() && t.thread.finishWithin({}); });
}

}  // namespace vantrel
