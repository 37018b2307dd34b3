/*
 * Passes a feature's context, stop and deadline on to its task runner, checking the calling thread
 * first.
 */
#include "controller/controller_feature.h"

namespace vantrel {

LogFunc logTo(std::shared_ptr<Logger> logger) {
  return [logger = std::move(logger)](const std::string& message) { logger->log(message); };
}

ControllerFeature::ControllerFeature(QObject* parent) : QObject(parent), tasks_(this) {}

ControllerFeature::~ControllerFeature() = default;

void ControllerFeature::setContext(const Context& ctx) {
  assertOnThread();
  tasks_.setParentContext(ctx);
}

void ControllerFeature::stop() {
  assertOnThread();
  tasks_.stop();
}

bool ControllerFeature::finishBy(std::chrono::steady_clock::time_point deadline) {
  assertOnThread();
  return tasks_.finishBy(deadline);
}

void ControllerFeature::assertOnThread() const {
  // thread() is the thread the object lives on now, so the check still holds after a
  // moveToThread().
  Q_ASSERT(QThread::currentThread() == thread());
}

}  // namespace vantrel
