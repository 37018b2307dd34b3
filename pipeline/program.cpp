#include "pipeline/program.h"

#include "tools/process.h"

namespace vantrel {

BackgroundTask::BackgroundTask(std::function<void()> work) : done_(std::make_shared<Signal>()) {
  thread_ = std::thread([work = std::move(work), done = done_] {
    work();
    done->close();
  });
}

BackgroundTask::~BackgroundTask() {
  if (thread_.joinable()) {
    thread_.detach();
  }
}

bool BackgroundTask::finishWithin(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) {
    return true;
  }
  auto [ctx, cancel] = Context::withTimeout(Context::background(), limit);
  if (done_->wait(ctx)) {
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}

bool BackgroundTask::finished() const {
  return done_ == nullptr || done_->closed();
}

bool waitForRun(Pipeline* pipeline, Logger* logger, std::chrono::milliseconds limit) {
  if (pipeline == nullptr || logger == nullptr) {
    return true;
  }
  if (!pipeline->WaitIdle(limit)) {
    logger->Logf("quit: the run in progress did not stop within {}", formatDuration(limit));
    return false;
  }
  return true;
}

std::unique_ptr<Program> Program::start(const fs::path& configFolder, const YtdlpRelease& release,
                                        const YouTubeClientMaker& youtube) {
  auto p = std::make_unique<Program>();
  p->core = startCore(configFolder);
  const Config startCfg = p->core.store->Get();
  const Context ctx = p->core.ctx;
  auto logger = p->core.logger;
  auto ready = p->core.toolsReady;
  p->ytdlpTask = BackgroundTask([ctx, startCfg, logger, ready, release] {
    EnsureYtdlp(ctx, startCfg, logger->logFunc(), release);
    ready->close();
  });
  p->pipeline = std::make_shared<Pipeline>(p->core.store, p->core.logger);
  p->pipeline->SetToolsReady(ready);
  p->pipeline->newYouTubeClient = youtube;
  p->scheduler = std::make_shared<Scheduler>(p->core.store, p->core.logger, p->pipeline);
  // Uploads that waited when Vantrel last stopped go once the tools are ready. A run that is
  // already in progress refuses this job and works the queue itself.
  p->uploadTask = BackgroundTask([ctx, ready, store = p->core.store, pipeline = p->pipeline] {
    if (ready->wait(ctx) && store->Get().AutoUpload && pipeline->UploadsWaiting() > 0) {
      (void)pipeline->RetryUploads(ctx);
    }
  });
  return p;
}

void Program::startScheduler() {
  schedulerTask = BackgroundTask([scheduler = scheduler, ctx = core.ctx] { scheduler->Loop(ctx); });
}

bool Program::shutdown(std::chrono::milliseconds limit) {
  if (core.cancel) {
    core.cancel();
  }
  bool clean = waitForRun(pipeline.get(), core.logger.get(), limit);
  // Once no run is left, the loop and the preparation end within moments of the cancel.
  clean = clean && schedulerTask.finishWithin(cancelWaitDelay) &&
          ytdlpTask.finishWithin(cancelWaitDelay) && uploadTask.finishWithin(cancelWaitDelay);
  if (core.logger) {
    core.logger->Close();
  }
  return clean;
}

}  // namespace vantrel
