#include <QApplication>

#include <cstdlib>
#include <functional>
#include <memory>

#include "app/build_info.h"
#include "app/command_line.h"
#include "app/folders.h"
#include "app/logger.h"
#include "app/quit_signals.h"
#include "controller/app_controller.h"
#include "main/session_end.h"
#include "pipeline/program.h"
#include "tools/process.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/single_instance.h"
#include "ui/translation.h"

int main(int argc, char** argv) {
  vantrel::Options options;
  if (const auto exitCode = vantrel::answerCommandLine(argc, argv, options)) {
    return *exitCode;
  }
  // Before Qt starts, so that what it reports while it does reaches the log too.
  vantrel::installQtMessageHandler();
  // Set before the application exists, so that the desktop matches its windows to the entry.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(vantrel::appId));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(vantrel::programVersion));
  QApplication app(argc, argv);
  const auto translation = vantrel::installTranslation(QLocale());
  QApplication::setQuitOnLastWindowClosed(false);
  // The one place that asks the environment where Vantrel's folders are.
  const vantrel::Folders folders = vantrel::userFolders();
  const vantrel::fs::path& folder = folders.config;

  const QString folderText = QString::fromStdString(vantrel::pathToUtf8(folder));
  vantrel::SingleInstance instance(vantrel::instanceName(folderText), folderText);
  if (!instance.claim()) {
    // A start at login finds Vantrel running already: it leaves the window as it is.
    if (!options.hidden) {
      (void)instance.askRunningToShow();
    }
    return 0;
  }
  std::function<void()> showWindow;  // set before the event loop takes any request
  instance.listen([&showWindow] {
    if (showWindow) {
      showWindow();
    }
  });
  // SIGINT and SIGTERM (or the console closing) quit as the tray's "Quit" does.
  vantrel::QuitSignals quitSignals([] { QApplication::quit(); });
  // Windows ending the session runs the whole shutdown at once, as the process ends after it.
  // Its window is made before the session is marked as running; until the shutdown is set
  // below, the end of a session only ends the process.
  std::function<void()> endNow;
  const vantrel::SessionEnd sessionEnd([&endNow] {
    if (endNow) {
      endNow();
    }
  });

  auto program = vantrel::Program::start(folders);
  vantrel::logQtMessagesTo(program->core.logger);
  auto controller = std::make_unique<vantrel::AppController>(
      QString::fromStdString(vantrel::pathToUtf8(program->core.cfgPath)), program->core.store,
      program->core.logger, program->pipeline, program->scheduler);
  controller->setContext(program->core.ctx);
  controller->settingsKeeper().setConfigKept(program->core.configKept);
  controller->setUncleanEnd(program->core.uncleanEnd);
  auto window =
      std::make_unique<vantrel::MainWindow>(*controller, std::make_shared<vantrel::QtDialogs>());
  showWindow = [window = window.get(), logger = program->core.logger] {
    logger->log("Vantrel was started again; showing the window");
    window->showAndRaise();
  };
  // Everything is cancelled first, then waited for with a limit each: the run and the
  // scheduler, then the work started from the window. True when all of it stopped in time.
  const auto shutDown = [&program, &controller] {
    vantrel::QuitSignals::shuttingDown();  // a Ctrl+C now ends the process at once
    bool clean = program->shutdown();
    return controller->finish(vantrel::cancelWaitDelay) && clean;
  };
  endNow = [&program, &shutDown] {
    program->core.logger->log("Windows is ending the session; Vantrel stops");
    (void)shutDown();
  };
  program->startScheduler();
  const int code = window->showAndRun(options.hidden);
  const bool clean = shutDown();
  // The window and the controller go last, once nothing can reach them any more.
  if (!clean) {
    std::_Exit(code);  // a task that would not stop ends with the process
  }
  window.reset();
  controller.reset();
  return code;
}
