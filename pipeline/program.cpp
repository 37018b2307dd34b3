#include "pipeline/program.h"
#include "pipeline/program_internal.h"

#include <QRegularExpression>

#include <cstdlib>

#include "app/text.h"
#include "tools/process.h"

namespace vantrel {

namespace {

#ifdef VANTREL_TEST_HOOKS
// Test builds only. The first names a loopback server that stands in for Google's token and
// consent pages and YouTube's upload; the second, when set, starts a run as soon as Vantrel is up.
constexpr const char* endpointsVariable = "VANTREL_TEST_ENDPOINTS";
constexpr const char* runAtStartVariable = "VANTREL_TEST_RUN_AT_START";

// The client maker, its addresses moved to the stand-in the environment names; `youtube` as it
// is when none is named or the one named is refused.
Program::YouTubeClientMaker testEndpoints(const Program::YouTubeClientMaker& youtube, Logger& log) {
  const char* named = std::getenv(endpointsVariable);
  if (named == nullptr) {
    return youtube;
  }
  auto base = loopbackBase(named);
  if (!base) {
    log.logf("test build: {} is ignored: {}", endpointsVariable, base.error());
    return youtube;
  }
  log.logf("test build: Google and YouTube are reached at {}", *base);
  return [youtube, base = *base](const Config& cfg) {
    auto client = youtube(cfg);
    client->setEndpoints({.auth = base + "/auth",
                          .token = base + "/token",
                          .upload = base + "/upload/youtube/v3/videos",
                          .thumbnail = base + "/upload/youtube/v3/thumbnails/set"});
    return client;
  };
}

bool runAtStart(Logger& log) {
  if (std::getenv(runAtStartVariable) == nullptr) {
    return false;
  }
  log.log("test build: a run starts as soon as Vantrel is up");
  return true;
}
#else
bool runAtStart(Logger& /*log*/) {
  return false;
}
#endif

}  // namespace

Result<std::string> loopbackBase(std::string_view text) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("http://127\\.0\\.0\\.1:([0-9]{1,5})")));
  const auto match = pattern.match(QString::fromUtf8(text.data(), qsizetype(text.size())));
  const int port = match.hasMatch() ? match.captured(1).toInt() : 0;
  if (port < 1 || port > 65535) {
    return Unexpected(Error("only http://127.0.0.1:<port> is accepted"));
  }
  return std::string(text);
}

BackgroundTask::BackgroundTask(std::function<void()> work) : done_(std::make_shared<Signal>()) {
  thread_ = std::thread([work = std::move(work), done = done_] {
    work();
    done->close();
  });
}

BackgroundTask& BackgroundTask::operator=(BackgroundTask&& other) noexcept {
  if (this != &other) {
    letGo();
    thread_ = std::move(other.thread_);
    done_ = std::move(other.done_);
  }
  return *this;
}

BackgroundTask::~BackgroundTask() {
  letGo();
}

void BackgroundTask::letGo() {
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
  if (!pipeline->waitIdle(limit)) {
    logger->logf("quit: the run in progress did not stop within {}", formatDuration(limit));
    return false;
  }
  return true;
}

namespace {

// The system's store when it answers, the token file otherwise; the settings follow the client
// secret into it.
std::shared_ptr<SecretStore> settleStartSecrets(Core& core) {
  Config cfg = core.store->get();
  auto secrets = settleSecrets(core.ctx, systemSecretStore(), core.folders.config, cfg,
                               core.cfgPath, !core.configKept, core.logger->logFunc());
  core.store->set(cfg);
  return secrets;
}

}  // namespace

std::unique_ptr<Program> Program::start(const Folders& folders, const YtdlpRelease& release,
                                        const YouTubeClientMaker& youtube) {
  auto p = std::make_unique<Program>();
  p->core = startCore(folders);
  const bool runNow = runAtStart(*p->core.logger);
  const Config startCfg = p->core.store->get();
  const Context ctx = p->core.ctx;
  auto logger = p->core.logger;
  auto ready = p->core.toolsReady;
  auto upkeep = std::make_shared<YtdlpUpkeep>(release, YtdlpPlaces::with(folders.managedBin));
  p->ytdlpTask_ = BackgroundTask([ctx, startCfg, logger, ready, upkeep] {
    upkeep->keep(ctx, startCfg, logger->logFunc(), ytdlpFreshFor);
    ready->close();
  });
  p->pipeline = std::make_shared<Pipeline>(p->core.store, p->core.logger, folders);
  p->pipeline->setToolsReady(ready);
  p->pipeline->setSecretStore(settleStartSecrets(p->core));
  p->pipeline->setYtdlpUpkeep(upkeep);
  if (youtube) {
    p->pipeline->setYouTubeClients(youtube);
  }
#ifdef VANTREL_TEST_HOOKS
  p->pipeline->setYouTubeClients(testEndpoints(p->pipeline->youTubeClients(), *p->core.logger));
#endif
  p->scheduler = std::make_shared<Scheduler>(p->core.store, p->core.logger, p->pipeline);
  // Uploads that waited when Vantrel last stopped go once the tools are ready. A run that is
  // already in progress refuses this job and works the queue itself.
  p->uploadTask_ = BackgroundTask([ctx, ready, runNow, store = p->core.store,
                                   pipeline = p->pipeline, scheduler = p->scheduler] {
    if (!ready->wait(ctx)) {
      return;
    }
    if (store->get().autoUpload && pipeline->uploadsWaiting() > 0) {
      (void)pipeline->retryUploads(ctx);
    }
    if (runNow) {
      scheduler->runNow();  // after the queue's job, which would refuse the run
    }
  });
  return p;
}

void Program::startScheduler() {
  if (!schedulerTask_.finished()) {
    return;  // a second loop would run every daily run twice
  }
  schedulerTask_ =
      BackgroundTask([scheduler = scheduler, ctx = core.ctx] { scheduler->loop(ctx); });
}

bool Program::shutdown(std::chrono::milliseconds limit) {
  if (core.cancel) {
    core.cancel();
  }
  bool clean = waitForRun(pipeline.get(), core.logger.get(), limit);
  // Once no run is left, the loop and the preparation end within moments of the cancel.
  clean = clean && schedulerTask_.finishWithin(cancelWaitDelay) &&
          ytdlpTask_.finishWithin(cancelWaitDelay) && uploadTask_.finishWithin(cancelWaitDelay);
  // Asked to quit: a clean end, even when a task that would not stop ends with the process.
  endSession(core);
  if (core.logger) {
    core.logger->close();
  }
  return clean;
}

}  // namespace vantrel
