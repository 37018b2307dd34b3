#include "app/context.h"

#include <map>
#include <thread>
#include <vector>

namespace vantrel {

struct Context::State {
  std::stop_source source;
  mutable std::mutex mu;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  // Ends this state when the parent ends; declared last so that it goes first, while the
  // fields its callback touches still exist.
  std::unique_ptr<std::stop_callback<std::function<void()>>> parentLink;

  void cancel(const Error& why) {
    {
      std::lock_guard lock(mu);
      if (err) {
        return;
      }
      err = why;
    }
    source.request_stop();
  }

  std::optional<Error> error() const {
    std::lock_guard lock(mu);
    return err;
  }
};

namespace {

// One thread that ends contexts whose deadline has passed. It is process-wide on purpose:
// contexts are made everywhere, from Context::background() on, with no owner to hand a timer
// to, and one thread serves them all as one clock does.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer timer;
    return timer;
  }

  void add(Context::Clock::time_point when, std::weak_ptr<void> state,
           std::function<void(const std::shared_ptr<void>&)> fire) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(when, Entry{std::move(state), std::move(fire)});
    }
    cv_.notify_all();
  }

 private:
  struct Entry {
    std::weak_ptr<void> state;
    std::function<void(const std::shared_ptr<void>&)> fire;
  };

  DeadlineTimer() : thread_([this](const std::stop_token& stop) { run(stop); }) {}

  void run(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (queue_.empty()) {
        cv_.wait(lock, stop, [this] { return !queue_.empty(); });
        continue;
      }
      const auto first = queue_.begin()->first;
      if (Context::Clock::now() < first) {
        cv_.wait_until(lock, stop, first,
                       [this, first] { return !queue_.empty() && queue_.begin()->first < first; });
        continue;
      }
      auto entry = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      lock.unlock();
      if (auto state = entry.state.lock()) {
        entry.fire(state);
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Context::Clock::time_point, Entry> queue_;
  std::jthread thread_;  // last: stopped and joined before the queue goes
};

}  // namespace

Context Context::background() {
  return Context(std::make_shared<State>());
}

std::pair<Context, CancelFunc> Context::withCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  Context child(state);
  child.progress_ = parent.progress_;
  child.silenceLimit_ = parent.silenceLimit_;
  if (parent.state_) {
    state->deadline = parent.state_->deadline;
    auto* raw = state.get();
    auto parentState = parent.state_;
    state->parentLink = std::make_unique<std::stop_callback<std::function<void()>>>(
        parentState->source.get_token(), std::function<void()>([raw, parentState] {
          raw->cancel(parentState->error().value_or(errCanceled));
        }));
  }
  std::weak_ptr<State> weak = state;
  return {child, [weak] {
            if (auto s = weak.lock()) {
              s->cancel(errCanceled);
            }
          }};
}

std::pair<Context, CancelFunc> Context::withTimeout(const Context& parent,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (parent.state_ && parent.state_->deadline && *parent.state_->deadline <= deadline) {
    return withCancel(parent);  // the parent's earlier deadline already bounds the child
  }
  auto [child, cancel] = withCancel(parent);
  child.state_->deadline = deadline;
  if (Clock::now() >= deadline) {
    child.state_->cancel(errDeadlineExceeded);
  } else {
    DeadlineTimer::instance().add(deadline, child.state_, [](const std::shared_ptr<void>& s) {
      static_cast<State*>(s.get())->cancel(errDeadlineExceeded);
    });
  }
  return {child, cancel};
}

bool Context::done() const {
  return state_ && state_->source.stop_requested();
}

std::optional<Error> Context::err() const {
  if (!state_) {
    return std::nullopt;
  }
  return state_->error();
}

std::stop_token Context::stopToken() const {
  return state_ ? state_->source.get_token() : std::stop_token();
}

CancelRegistration Context::onCancel(std::function<void()> fn) const {
  if (!state_) {
    return {};
  }
  return CancelRegistration(
      std::make_unique<std::stop_callback<std::function<void()>>>(stopToken(), std::move(fn)));
}

bool Context::waitFor(std::chrono::milliseconds timeout) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stopToken(), timeout, [] { return false; });
  return done();
}

Context withProgress(const Context& ctx, ProgressReporter reporter) {
  if (!ctx.valid() || !reporter) {
    return ctx;
  }
  Context out = ctx;
  out.progress_ = std::make_shared<const ProgressReporter>(std::move(reporter));
  return out;
}

bool hasProgress(const Context& ctx) {
  return ctx.valid() && ctx.progress() != nullptr;
}

void reportProgress(const Context& ctx, const std::string& text) {
  reportProgress(ctx, Progress{text, std::nullopt, std::nullopt});
}

void reportProgress(const Context& ctx, const Progress& progress) {
  if (hasProgress(ctx)) {
    (*ctx.progress())(progress);
  }
}

void Signal::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool Signal::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

Result<void> Signal::wait(const Context& ctx) const {
  std::unique_lock lock(mu_);
  if (ctx.waitUntil(lock, cv_, [this] { return closed_; })) {
    return {};
  }
  return Unexpected(ctx.err().value_or(errCanceled));
}

}  // namespace vantrel
