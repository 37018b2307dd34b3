#pragma once

#include <QDialog>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <thread>

#include "controller/app_controller.h"
#include "tests/ui/fake_dialogs.h"
#include "ui/first_run_setup.h"
#include "ui/main_window.h"

namespace vantrel::test {

// The window as the program builds it, over real engine objects, with the user's answers
// given by FakeDialogs.
class WindowUnderTest {
 public:
  WindowUnderTest(const QString& cfgPath, const Config& cfg,
                  Scheduler::Clock clock = WallClock::now)
      : store(std::make_shared<ConfigStore>()),
        logger(NewLogger("").logger),
        dialogs(std::make_shared<FakeDialogs>()) {
    store->Set(cfg);
    pipeline = std::make_shared<Pipeline>(store, logger);
    scheduler = std::make_shared<Scheduler>(store, logger, pipeline, std::move(clock));
    controller = std::make_unique<AppController>(cfgPath, store, logger, pipeline, scheduler);
    window = std::make_unique<MainWindow>(*controller, dialogs);
  }

  ~WindowUnderTest() {
    pipeline->Cancel();
    if (stopLoop_) {
      stopLoop_();
    }
    if (loop_.joinable()) {
      loop_.join();
    }
    pipeline->WaitIdle(std::chrono::seconds(10));
    window.reset();
    controller.reset();
  }

  // Runs the scheduler loop as the program does.
  void startLoop() {
    std::tie(loopCtx_, stopLoop_) = Context::withCancel(Context::background());
    loop_ = std::thread([this] { scheduler->Loop(loopCtx_); });
  }

  template <class T>
  T* find(const char* name) const {
    auto* w = window->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) {
      qFatal("no widget %s", name);
    }
    return w;
  }
  QTabWidget* tabs() const { return find<QTabWidget>("tabs"); }
  QStringList tabTitles() const {
    QStringList out;
    for (int i = 0; i < tabs()->count(); ++i) {
      out << tabs()->tabText(i);
    }
    return out;
  }
  // The setup question that is open now, if any.
  QDialog* openDialog() const {
    for (auto* d : window->findChildren<QDialog*>()) {
      if (d->isVisible() && (d->objectName() == QStringLiteral("welcomeDialog") ||
                             d->objectName() == QStringLiteral("setupStepDialog"))) {
        return d;
      }
    }
    return nullptr;
  }
  FirstRunSetup* setup() const { return window->findChild<FirstRunSetup*>(); }

  std::shared_ptr<ConfigStore> store;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<Scheduler> scheduler;
  std::shared_ptr<FakeDialogs> dialogs;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<MainWindow> window;

 private:
  Context loopCtx_;
  CancelFunc stopLoop_;
  std::thread loop_;
};

}  // namespace vantrel::test
