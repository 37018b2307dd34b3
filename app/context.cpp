#include "app/context.h"

#include <map>
#include <thread>
#include <vector>

namespace vantrel {

namespace detail {

// Cancellation without the standard stop tokens (see Context::waitOn): callbacks are kept in a
// map and run, one at a time and outside the lock, by whichever thread ends the state.
struct CancelState {
  mutable std::mutex mu;
  std::condition_variable callbackDone;
  std::optional<Error> err;
  std::optional<Context::Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextId = 1;
  std::uint64_t running = 0;  // the callback being run, 0 when none
  std::thread::id runner;
  // Ends this state when the parent ends; declared last so that it goes first, while the
  // fields its callback touches still exist.
  CancelRegistration parentLink;

  void cancel(const Error& why) {
    std::unique_lock lock(mu);
    if (err) {
      return;
    }
    err = why;
    runner = std::this_thread::get_id();
    while (!callbacks.empty()) {
      auto first = callbacks.begin();
      running = first->first;
      auto fn = std::move(first->second);
      callbacks.erase(first);
      lock.unlock();
      fn();
      lock.lock();
      running = 0;
      callbackDone.notify_all();
    }
  }

  std::optional<Error> error() const {
    const std::lock_guard lock(mu);
    return err;
  }
};

}  // namespace detail

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancelRegistration::reset() {
  const auto state = state_.lock();
  state_.reset();
  const auto id = std::exchange(id_, 0);
  if (!state || id == 0) {
    return;
  }
  std::unique_lock lock(state->mu);
  if (state->callbacks.erase(id) > 0 || state->runner == std::this_thread::get_id()) {
    return;  // never ran, or this thread is inside it and would wait on itself
  }
  state->callbackDone.wait(lock, [&] { return state->running != id; });
}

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
      // Held weakly, a queued deadline does not keep a dropped context alive; its entry stays
      // until its time comes and then does nothing.
      queue_.emplace(when, Entry{std::move(state), std::move(fire)});
    }
    cv_.notify_all();
  }

 private:
  struct Entry {
    std::weak_ptr<void> state;
    std::function<void(const std::shared_ptr<void>&)> fire;
  };

  DeadlineTimer() : thread_([this] { run(); }) {}
  ~DeadlineTimer() {
    {
      const std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  void run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (queue_.empty()) {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        continue;
      }
      const auto first = queue_.begin()->first;
      if (Context::Clock::now() < first) {
        cv_.wait_until(lock, first, [this, first] {
          return stopping_ || (!queue_.empty() && queue_.begin()->first < first);
        });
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
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, Entry> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest exists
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
    // Raw pointers: the parent runs this while it ends, and the child's end unregisters it
    // first; a shared pointer held in the parent's own map would keep the parent alive.
    auto* raw = state.get();
    auto* parentRaw = parent.state_.get();
    state->parentLink = parent.onCancel(
        [raw, parentRaw] { raw->cancel(parentRaw->error().value_or(errCanceled)); });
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
  return state_ && state_->error().has_value();
}

std::optional<Error> Context::err() const {
  if (!state_) {
    return std::nullopt;
  }
  return state_->error();
}

CancelRegistration Context::listen(std::function<void()> fn) const {
  if (!state_) {
    return {};
  }
  const std::lock_guard lock(state_->mu);
  if (state_->err) {
    return {};
  }
  const auto id = state_->nextId++;
  state_->callbacks.emplace(id, std::move(fn));
  return {state_, id};
}

CancelRegistration Context::onCancel(const std::function<void()>& fn) const {
  if (!state_) {
    return {};
  }
  auto registration = listen(fn);
  if (!registration.registered()) {
    fn();  // it has ended already
  }
  return registration;
}

bool Context::waitFor(std::chrono::milliseconds timeout) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  waitUntilFor(lock, cv, timeout, [] { return false; });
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
  // The predicate is checked even when the context has ended, so a closed signal wins over an
  // ended context.
  if (ctx.waitUntil(lock, cv_, [this] { return closed_; })) {
    return {};
  }
  return Unexpected(ctx.err().value_or(errCanceled));
}

}  // namespace vantrel
