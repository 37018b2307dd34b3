/*
 * Looks a channel up in a background task and turns the outcome into a signal. check() copies the
 * settings and hands them over with the tools' ready signal; lookUp() runs on the task's thread,
 * waits if it must, and returns a Verdict that the handler in check() maps to a signal on the
 * object's thread.
 */
#include "controller/channel_check.h"

#include "app/text.h"
#include "controller/qt_text.h"
#include "vods/bookkeeping.h"
#include "vods/channel.h"

namespace vantrel {

namespace {

// A default Verdict means cancelled, which is what lookUp() returns with {}.
struct Verdict {
  enum class Kind { found, notFound, failed, cancelled };
  Kind kind = Kind::cancelled;
  bool cataloged = false;
  QString error;
};

struct Waiting {};

Verdict lookUp(const Context& ctx, const Report<Waiting>& report, const Config& cfg,
               const Folders& folders, const std::shared_ptr<Signal>& ready, const LogFunc& log) {
  // Waiting is reported only while there is a ready signal still open; with none, or a closed one,
  // the look-up starts at once.
  if (ready && !ready->closed()) {
    report(Waiting{});
    if (!ready->wait(ctx)) {
      return {};
    }
  }
  auto found = lookupChannel(ctx, cfg, folders, log);
  if (found) {
    log(fmt::format("the channel {} exists", cfg.channel));
    return {Verdict::Kind::found, Bookkeeping(folders.config).isChannelScanned(cfg.channel), {}};
  }
  if (is(found.error(), errChannelNotFound)) {
    return {Verdict::Kind::notFound, false, errorText(found.error())};
  }
  // Asked before logging, so that a look-up broken off by cancelling is not reported as a failed
  // one.
  if (ctx.done()) {
    return {};
  }
  log(fmt::format("could not check Twitch channel {}: {}", quoted(cfg.channel),
                  found.error().text()));
  return {Verdict::Kind::failed, false, errorText(found.error())};
}

}  // namespace

ChannelCheck::ChannelCheck(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
                           std::shared_ptr<Pipeline> pipeline, QObject* parent)
    : ControllerFeature(parent),
      store_(std::move(store)),
      logger_(std::move(logger)),
      pipeline_(std::move(pipeline)) {}

void ChannelCheck::check(const QString& channel) {
  assertOnThread();
  Config cfg = store_->get();
  // Only this copy gets the new name; the stored settings stay as they are.
  cfg.channel = channel.toStdString();
  logger_->logf("checking the channel {}", cfg.channel);
  runReportingTask<Waiting>(
      &lookUp, [this, channel](Waiting) { emit waiting(channel); },
      [this, channel](const Verdict& verdict) {
        switch (verdict.kind) {
          case Verdict::Kind::found:
            emit checked(channel, verdict.cataloged);
            break;
          case Verdict::Kind::notFound:
            emit notFound(channel, verdict.error);
            break;
          case Verdict::Kind::failed:
            emit lookupFailed(channel, verdict.error);
            break;
          case Verdict::Kind::cancelled:
            emit cancelled(channel);
            break;
        }
      },
      cfg, pipeline_->folders(), pipeline_->toolsReady(), logTo(logger_));
}

}  // namespace vantrel
