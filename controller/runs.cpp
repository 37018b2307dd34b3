/*
 * Starts, cancels and approves the pipeline's jobs for the window. Some requests go straight to
 * the scheduler or the pipeline; the others become tasks, in which a free function works on the
 * task's thread with the handles passed to it. The answer is handled on the object's thread: a run
 * or catalog that went well, was cancelled or already shows its failure sends no signal, while a
 * preview answers either way.
 */
#include "controller/runs.h"

#include "controller/job_answer.h"
#include "controller/qt_text.h"
#include "vods/bookkeeping.h"
#include "vods/download.h"

namespace vantrel {

namespace {

// The kind none covers a run that went well, a cancelled one and a failure the pipeline already
// holds, since none of these needs a signal.
struct LatestAnswer {
  enum class Kind { none, alreadyHandled, lookupFailed, runFailed };
  Kind kind = Kind::none;
  QString error;
};

// True once the tools are ready (at once when nothing is awaited); false when the context ended.
bool waitForTools(const Context& ctx, const std::shared_ptr<Signal>& ready) {
  return !ready || ready->wait(ctx).has_value();
}

// Goes step by step, and a step that fails ends the task with its own answer: wait for the tools,
// make yt-dlp ready, look up the latest VOD's id, and start the run only if that id is not
// archived.
LatestAnswer runLatestUnlessHandled(const Context& ctx, const Config& cfg,
                                    const std::shared_ptr<Pipeline>& pipeline, const LogFunc& log) {
  using Kind = LatestAnswer::Kind;
  // The look-up runs the yt-dlp that the run will, installed or updated first if need be.
  auto withYtdlp = waitForTools(ctx, pipeline->toolsReady())
                       ? pipeline->readyYtdlp(ctx, cfg, true)
                       : Result<Config>(Unexpected(errCanceled));
  if (!withYtdlp) {
    // A cancelled wait gives the default answer, none; while the context is still alive, the error
    // is a real failure to look up.
    return ctx.done() ? LatestAnswer{}
                      : LatestAnswer{Kind::lookupFailed, errorText(withYtdlp.error())};
  }
  // Takes the configuration readyYtdlp() returned instead of cfg, so that the look-up goes with
  // the yt-dlp just made ready.
  auto id = latestVodId(ctx, *withYtdlp, pipeline->folders(), log);
  if (!id) {
    return {Kind::lookupFailed, errorText(id.error())};
  }
  if (Bookkeeping(pipeline->folders().config).isArchived(*id)) {
    return {Kind::alreadyHandled, {}};
  }
  // The task's thread stays in runLatest() until the job has its result; an error becomes text
  // only if it is no cancellation and the pipeline holds no last failure.
  const auto failed = unseenFailure(*pipeline, pipeline->runLatest(ctx));
  return failed ? LatestAnswer{Kind::runFailed, *failed} : LatestAnswer{};
}

std::optional<QString> runLatestJob(const Context& ctx, const std::shared_ptr<Pipeline>& pipeline) {
  return unseenFailure(*pipeline, pipeline->runLatest(ctx));
}

std::optional<QString> catalogJob(const Context& ctx, const std::shared_ptr<Pipeline>& pipeline) {
  return unseenFailure(*pipeline, pipeline->catalog(ctx));
}

Result<void> makePreview(const Context& ctx, const std::shared_ptr<Pipeline>& pipeline,
                         double seconds) {
  return pipeline->regeneratePreview(ctx, seconds);
}

}  // namespace

Runs::Runs(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
           std::shared_ptr<Pipeline> pipeline, std::shared_ptr<Scheduler> scheduler,
           QObject* parent)
    : ControllerFeature(parent),
      store_(std::move(store)),
      logger_(std::move(logger)),
      pipeline_(std::move(pipeline)),
      scheduler_(std::move(scheduler)) {}

void Runs::runNow() {
  assertOnThread();
  scheduler_->runNow();
}

void Runs::runLatest() {
  assertOnThread();
  runTask(
      &runLatestUnlessHandled,
      [this](const LatestAnswer& answer) {
        switch (answer.kind) {
          case LatestAnswer::Kind::none:
            break;
          case LatestAnswer::Kind::alreadyHandled:
            emit latestAlreadyHandled();
            break;
          case LatestAnswer::Kind::lookupFailed:
            emit latestLookupFailed(answer.error);
            break;
          case LatestAnswer::Kind::runFailed:
            emit runFailed(answer.error);
            break;
        }
      },
      store_->get(), pipeline_, logTo(logger_));
}

// Goes straight to the job, without the look-up and the archive check that runLatest() makes
// first.
void Runs::runLatestAnyway() {
  assertOnThread();
  runTask(&runLatestJob, [this](const auto& error) { reportFailure(error); }, pipeline_);
}

void Runs::startCatalog() {
  assertOnThread();
  runTask(&catalogJob, [this](const auto& error) { reportFailure(error); }, pipeline_);
}

void Runs::cancel() {
  assertOnThread();
  // First, so that the end of the cancelled job does not let a queued run begin.
  scheduler_->dropQueued();
  pipeline_->cancel();
}

void Runs::togglePause() {
  assertOnThread();
  // The value returned is the state after the switch, so true means that it is paused now.
  const bool paused = scheduler_->togglePause();
  logger_->log(paused ? "paused: the daily run waits until you resume"
                      : "resumed: the daily run is on again");
}

bool Runs::approve(double seconds) {
  assertOnThread();
  return pipeline_->approve(seconds);
}

// The task gets its own handle on the pipeline and a copy of seconds, so it needs nothing of this
// object while it works.
void Runs::regeneratePreview(double seconds) {
  assertOnThread();
  runTask(
      &makePreview,
      [this](const Result<void>& made) {
        if (made) {
          emit previewUpdated();
        } else {
          emit previewFailed(errorText(made.error()));
        }
      },
      pipeline_, seconds);
}

// The error is empty when unseenFailure() found nothing to tell, and then no signal goes out.
void Runs::reportFailure(const std::optional<QString>& error) {
  if (error) {
    emit runFailed(*error);
  }
}

}  // namespace vantrel
