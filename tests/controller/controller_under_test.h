#pragma once

#include <QString>

#include <memory>
#include <thread>

#include "controller/app_controller.h"

namespace vantrel::testing {

// The controller over real engine objects, built as the program builds them, in `folders`.
class ControllerUnderTest {
 public:
  ControllerUnderTest(const Folders& folders, const QString& cfgPath, const Config& cfg,
                      Scheduler::Clock clock = WallClock::now, LogLimits logLimits = {})
      : store(std::make_shared<ConfigStore>()), logger(std::make_shared<Logger>(logLimits)) {
    store->set(cfg);
    pipeline = std::make_shared<Pipeline>(store, logger, folders);
    scheduler = std::make_shared<Scheduler>(store, logger, pipeline, std::move(clock));
    controller = std::make_unique<AppController>(cfgPath, store, logger, pipeline, scheduler);
  }
  ControllerUnderTest(const ControllerUnderTest&) = delete;
  ControllerUnderTest& operator=(const ControllerUnderTest&) = delete;
  virtual ~ControllerUnderTest() {
    stopEngine();
    controller.reset();
  }

  // Runs the scheduler loop as the program does.
  void startLoop() {
    std::tie(loopCtx_, stopLoop_) = Context::withCancel(Context::background());
    loop_ = std::thread([this] { scheduler->loop(loopCtx_); });
  }
  // Cancels a run and ends the loop; true once no run is left.
  bool stopEngine() {
    pipeline->cancel();
    if (stopLoop_) {
      stopLoop_();
      loop_.join();
      stopLoop_ = nullptr;
    }
    return pipeline->waitIdle(std::chrono::seconds(10));
  }

  std::shared_ptr<ConfigStore> store;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<Scheduler> scheduler;
  std::unique_ptr<AppController> controller;

 private:
  Context loopCtx_;
  CancelFunc stopLoop_;
  std::thread loop_;
};

}  // namespace vantrel::testing
