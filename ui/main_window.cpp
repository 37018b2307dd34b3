#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "controller/app_controller.h"
#include "ui/about_pane.h"
#include "ui/approve_pane.h"
#include "ui/cleanup_pane.h"
#include "ui/dashboard_pane.h"
#include "ui/dialogs.h"
#include "ui/first_run_setup.h"
#include "ui/log_pane.h"
#include "ui/settings_pane.h"
#include "ui/theme.h"
#include "ui/tray_icon.h"
#include "ui/widgets.h"

namespace vantrel {

MainWindow::MainWindow(AppController& controller, std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), controller_(controller), dialogs_(std::move(dialogs)) {
  initResources();
  QApplication::setWindowIcon(appIcon());
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    installTheme(*app);
  }
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(tr("Vantrel"));
  setMinimumSize(860, 640);
  resize(900, 720);

  Dialogs& d = *dialogs_;
  dashboard_ = new DashboardPane(controller_, d);
  log_ = new LogPane(controller_, d);
  approve_ = new ApprovePane(controller_, d);
  cleanup_ = new CleanupPane(controller_, d);
  settings_ = new SettingsPane(controller_, d);
  about_ = new AboutPane(d);
  addPane(dashboard_, tr("Dashboard"));
  addPane(log_, tr("Log"));
  addPane(approve_, tr("Approve"));
  addPane(cleanup_, tr("Cleanup"));
  addPane(settings_, tr("Settings"));
  addPane(about_, tr("About"));
  tabs_ = new QTabWidget();
  tabs_->setObjectName(QStringLiteral("tabs"));
  tabs_->setDocumentMode(true);
  for (QWidget* tab : tabsFor(controller_.settings().DevMode)) {
    tabs_->addTab(tab, tab->windowTitle());
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tabs_);

  setup_ = new FirstRunSetup(controller_, *settings_, d, this);
  connect(dashboard_, &DashboardPane::runNowRequested, this, &MainWindow::runNow);
  connect(dashboard_, &DashboardPane::runLatestRequested, this, &MainWindow::runLatest);
  connect(settings_, &SettingsPane::devModeChanged, this, &MainWindow::setDevMode);
  connect(settings_, &SettingsPane::catalogRequested, this, &MainWindow::startCatalog);
  connect(&controller_, &AppController::settingsNeeded, this, [this] {
    showAndRaise();
    runNow();
  });
  controller_.setUrlOpener([dialogs = dialogs_](const QUrl& url) { return dialogs->openUrl(url); });

  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new TrayIcon(this);
    connect(tray_, &TrayIcon::showWindowRequested, this, &MainWindow::showAndRaise);
    connect(tray_, &TrayIcon::runNowRequested, this, &MainWindow::runNow);
    connect(tray_, &TrayIcon::pauseRequested, &controller_, &AppController::togglePause);
    connect(tray_, &TrayIcon::quitRequested, qApp, &QCoreApplication::quit);
    tray_->show();
  }
}

MainWindow::~MainWindow() {
  controller_.setUrlOpener(nullptr);
}

void MainWindow::addPane(QWidget* pane, const QString& title) {
  pane->setWindowTitle(title);
  // Owned by the window while it is not among the tabs.
  pane->setParent(this);
  pane->hide();
}

int MainWindow::showAndRun(bool hidden) {
  controller_.refresh();
  if (!hidden || tray_ == nullptr) {
    show();
  }
  setup_->firstRun();
  return QApplication::exec();
}

void MainWindow::showAndRaise() {
  show();
  raise();
  activateWindow();
}

std::vector<QWidget*> MainWindow::tabsFor(bool devMode) const {
  if (devMode) {
    return {dashboard_, log_, approve_, cleanup_, settings_, about_};
  }
  return {dashboard_, log_, settings_, about_};
}

void MainWindow::setDevMode(bool on) {
  QWidget* selected = tabs_->currentWidget();
  while (tabs_->count() > 0) {
    tabs_->removeTab(0);
  }
  for (QWidget* tab : tabsFor(on)) {
    tabs_->addTab(tab, tab->windowTitle());
  }
  if (selected != nullptr && tabs_->indexOf(selected) >= 0) {
    tabs_->setCurrentWidget(selected);
  }
}

void MainWindow::runNow() {
  setup_->ensureReady([c = &controller_] { c->runNow(); });
}

void MainWindow::runLatest() {
  setup_->ensureReady([c = &controller_] { c->runLatest(); });
}

void MainWindow::startCatalog() {
  tabs_->setCurrentWidget(dashboard_);
  controller_.startCatalog();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing hides the window and Vantrel keeps running in the tray, unless the user chose
  // otherwise.
  event->ignore();
  if (controller_.settings().QuitOnClose) {
    QApplication::quit();
  } else {
    hide();
  }
}

}  // namespace vantrel
