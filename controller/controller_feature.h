#pragma once

#include <QObject>
#include <QThread>

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/context.h"
#include "app/logger.h"
#include "controller/task_runner.h"

namespace vantrel {

namespace detail {
template <class T>
struct IsReferenceWrapper : std::false_type {};
template <class T>
struct IsReferenceWrapper<std::reference_wrapper<T>> : std::true_type {};
}  // namespace detail

// The code a task runs: a function or a lambda without captures. It cannot hold `this` or
// anything else of the object that starts it, so a task that outlives that object cannot
// reach it; what it uses is handed to it as TaskValue arguments.
template <class Work>
concept TaskWork = std::is_empty_v<Work> || std::is_function_v<std::remove_pointer_t<Work>>;

// What a task may be handed: a copy it owns or a shared handle, never a plain pointer or
// reference that the object starting it could leave dangling.
template <class T>
concept TaskValue =
    std::copy_constructible<T> && !std::is_pointer_v<T> && !std::is_reference_v<T> &&
    !std::is_member_pointer_v<T> && !detail::IsReferenceWrapper<T>::value;

// How a task tells its owner something before it ends: from the task's thread, handled on
// the owner's.
template <class Update>
using Report = std::function<void(Update)>;

// A log function that keeps the logger alive for as long as a task holds it.
LogFunc logTo(std::shared_ptr<Logger> logger);

// One feature of the controller, such as the channel check or the sign-in: a small object
// that starts its slow work as tasks and answers with its own signals.
//
// Threading: lives on one thread (the UI thread in the program), where every method is called;
// each checks that in debug builds. A task runs on a thread of its own; what its `done` and
// its reports do runs on this object's thread, never once stop() has begun.
class ControllerFeature : public QObject {
  Q_OBJECT

 public:
  explicit ControllerFeature(QObject* parent = nullptr);
  // Finishes as stop() and finishBy(now + cancelWaitDelay) would.
  ~ControllerFeature() override;
  ControllerFeature(const ControllerFeature&) = delete;
  ControllerFeature& operator=(const ControllerFeature&) = delete;

  // Tasks started from now on end when `ctx` ends.
  void setContext(const Context& ctx);
  // Stops every answer and cancels the tasks, without waiting.
  void stop();
  // Stops, then waits for the tasks until `deadline`; true when they all ended.
  bool finishBy(std::chrono::steady_clock::time_point deadline);

 protected:
  // Runs `work(ctx, args...)` as a task and hands what it returns to `done` on this object's
  // thread. The function returned cancels the task.
  template <class Work, class Done, class... Args>
    requires TaskWork<Work> && (TaskValue<Args> && ...)
  CancelFunc runTask(Work work, Done done, Args... args) {
    using Answer = std::invoke_result_t<Work&, const Context&, const Args&...>;
    return tasks_.start(
        [work, done = answerOnThread<Answer>(std::move(done)), ... args = std::move(args)](
            const Context& ctx, const TaskRunner::Post& post) {
          post([done, answer = work(ctx, args...)] { done(answer); });
        });
  }
  // As runTask; `work(ctx, report, args...)` may also report an Update on the way, which
  // `onUpdate` takes on this object's thread.
  template <class Update, class Work, class OnUpdate, class Done, class... Args>
    requires TaskWork<Work> && TaskValue<Update> && (TaskValue<Args> && ...)
  CancelFunc runReportingTask(Work work, OnUpdate onUpdate, Done done, Args... args) {
    using Answer =
        std::invoke_result_t<Work&, const Context&, const Report<Update>&, const Args&...>;
    return tasks_.start(
        [work, onUpdate = answerOnThread<Update>(std::move(onUpdate)),
         done = answerOnThread<Answer>(std::move(done)),
         ... args = std::move(args)](const Context& ctx, const TaskRunner::Post& post) {
          const Report<Update> report = [post, onUpdate](Update update) {
            post([onUpdate, update = std::move(update)] { onUpdate(update); });
          };
          post([done, answer = work(ctx, report, args...)] { done(answer); });
        });
  }
  // Q_ASSERT that the caller is on this object's thread.
  void assertOnThread() const;

 private:
  // `handle`, checking first that it runs on this object's thread.
  template <class Answer, class Handle>
  std::function<void(const Answer&)> answerOnThread(Handle handle) {
    return [this, handle = std::move(handle)](const Answer& answer) {
      assertOnThread();
      handle(answer);
    };
  }

  TaskRunner tasks_;
};

}  // namespace vantrel
