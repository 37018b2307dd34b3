/*
 * Runs the intro preparation as a background task whose progress texts and result come back as
 * signals. The preparing_ flag is set before the task starts and cleared when its answer arrives,
 * both on the object's thread, so it needs no lock.
 */
#include "controller/intro_preparation.h"

#include "controller/qt_text.h"
#include "media/intro.h"

namespace vantrel {

namespace {

Result<void> prepare(const Context& ctx, const Report<QString>& report, const Config& cfg,
                     const LogFunc& log) {
  // Progress travels in the context, so what prepareIntro() reports through it ends up in the
  // progress signal.
  const Context reporting =
      withProgress(ctx, [report](const std::string& text) { report(qs(text)); });
  auto prepared = prepareIntro(reporting, cfg, log);
  if (!prepared) {
    log(fmt::format("intro preparation failed: {}", prepared.error().text()));
  }
  return prepared;
}

}  // namespace

IntroPreparation::IntroPreparation(std::shared_ptr<ConfigStore> store,
                                   std::shared_ptr<Logger> logger, QObject* parent)
    : ControllerFeature(parent), store_(std::move(store)), logger_(std::move(logger)) {}

void IntroPreparation::start() {
  assertOnThread();
  if (preparing_) {
    return;
  }
  preparing_ = true;
  const Config cfg = store_->get();
  logger_->logf("preparing the intro from {}", cfg.introFile);
  runReportingTask<QString>(
      &prepare, [this](const QString& text) { emit progress(text); },
      [this](const Result<void>& prepared) {
        // Cleared before the signals, so that a slot may call start() again at once.
        preparing_ = false;
        if (prepared) {
          // The lambda's parameter hides the signal of the same name, hence this->.
          emit this->prepared();
        } else {
          emit failed(errorText(prepared.error()));
        }
      },
      cfg, logTo(logger_));
}

bool IntroPreparation::preparing() const {
  assertOnThread();
  return preparing_;
}

}  // namespace vantrel
