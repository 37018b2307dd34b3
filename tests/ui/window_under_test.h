/*
 * Builds the real main window on top of the controller that the base class sets up, and lets tests
 * reach its widgets by object name. The dialogs fake is shared between fixture and window. The
 * tray fake belongs to the window, and the fixture keeps a plain pointer to it. Destruction stops
 * the engine first and drops the window after that, while the controller it refers to still
 * exists.
 */
#pragma once

#include <QDialog>
#include <QTabWidget>
#include <QTest>

#include <memory>

#include "tests/controller/controller_under_test.h"
#include "tests/ui/fake_dialogs.h"
#include "tests/ui/fake_tray.h"
#include "ui/first_run_setup.h"
#include "ui/main_window.h"

namespace vantrel::testing {

// The window as the program builds it, with the user's answers given by FakeDialogs.
class WindowUnderTest : public ControllerUnderTest {
 public:
  WindowUnderTest(const Folders& folders, const QString& cfgPath, const Config& cfg,
                  Scheduler::Clock clock = WallClock::now, LogLimits logLimits = {})
      : ControllerUnderTest(folders, cfgPath, cfg, std::move(clock), logLimits),
        dialogs(std::make_shared<FakeDialogs>()),
        window(std::make_unique<MainWindow>(*controller, dialogs, makeTray())) {}
  ~WindowUnderTest() override {
    // The run's last notifications still find the window.
    stopEngine();
    window.reset();
  }

  template <class T>
  T* find(const char* name) const {
    auto* w = window->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) {
      // Ends the test program, so callers use the result without a null check.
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

  std::shared_ptr<FakeDialogs> dialogs;
  FakeTray* tray = nullptr;  // owned by the window
  // Must stay declared after tray: members initialize in that order, so the nullptr is in place
  // before makeTray() stores the real pointer.
  std::unique_ptr<MainWindow> window;

 private:
  std::unique_ptr<Tray> makeTray() {
    auto made = std::make_unique<FakeTray>();
    tray = made.get();
    return made;
  }
};

}  // namespace vantrel::testing
