#include <QApplication>

#include <cstdlib>
#include <memory>

#include "app/folders.h"
#include "app/quit_signals.h"
#include "pipeline/program.h"
#include "ui/dialogs.h"
#include "ui/single_instance.h"
#include "ui/ui.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const vantrel::fs::path folder = vantrel::configDir();

  vantrel::SingleInstance instance(
      vantrel::instanceName(QString::fromStdString(vantrel::pathToUtf8(folder))));
  if (instance.askRunningToShow()) {
    return 0;
  }
  // SIGINT and SIGTERM (or the console closing) quit as the tray's "Quit" does.
  vantrel::QuitSignals quitSignals([] { QApplication::quit(); });

  auto program = vantrel::Program::start(folder);
  auto ui = std::make_unique<vantrel::UI>(
      QString::fromStdString(vantrel::pathToUtf8(program->core.cfgPath)), program->core.store,
      program->core.logger, program->pipeline, program->scheduler,
      std::make_shared<vantrel::QtDialogs>());
  ui->SetContext(program->core.ctx);
  instance.listen([window = ui->window, logger = program->core.logger] {
    logger->Log("Vantrel was started again; showing the window");
    window->show();
    window->raise();
    window->activateWindow();
  });
  program->startScheduler();
  const int code = ui->ShowAndRun();
  vantrel::QuitSignals::shuttingDown();  // a Ctrl+C now ends the process at once
  // The window outlives the run's end, so that the run's last notifications still find it.
  if (!program->shutdown()) {
    std::_Exit(code);  // a task that would not stop ends with the process
  }
  ui.reset();
  return code;
}
