#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "controller/app_controller.h"
#include "controller/qt_text.h"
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
#include "ui/tray_notices.h"
#include "ui/widgets.h"
#include "ui/window_place.h"

namespace vantrel {

MainWindow::MainWindow(AppController& controller, std::shared_ptr<Dialogs> dialogs,
                       std::unique_ptr<Tray> tray, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      dialogs_(std::move(dialogs)),
      tray_(tray ? tray.release() : new TrayIcon()) {
  tray_->setParent(this);
  initResources();
  QApplication::setWindowIcon(appIcon());
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    installTheme(*app);
  }
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(tr("Vantrel"));
  // Small enough for an 800x600 screen, or 1366x768 at 125 %, with the panel taking its share.
  setMinimumSize(760, 520);
  QSize size(900, 720);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    size = size.boundedTo(screen->availableGeometry().size() * 95 / 100);
  }
  resize(size.expandedTo(minimumSize()));
  new WindowPlace(*this,
                  QString::fromStdString(pathToUtf8(controller_.folders().config / "window.ini")));

  Dialogs& d = *dialogs_;
  dashboard_ = new DashboardPane(controller_, d);
  log_ = new LogPane(controller_, d);
  approve_ = new ApprovePane(controller_, d);
  cleanup_ = new CleanupPane(controller_.cleanup(), d);
  settings_ = new SettingsPane(controller_.settingsKeeper(), controller_.channelCheck(),
                               controller_.intro(), controller_.signIn(), controller_.history(), d,
                               controller_.folders().data);
  about_ = new AboutPane(d, controller_.folders().data);
  addPane(dashboard_, tr("Dashboard"));
  addPane(log_, tr("Log"));
  addPane(approve_, tr("Approve"));
  addPane(cleanup_, tr("Cleanup"));
  addPane(settings_, tr("Settings"));
  addPane(about_, tr("About"));
  tabs_ = new QTabWidget();
  tabs_->setObjectName(QStringLiteral("tabs"));
  tabs_->setDocumentMode(true);
  for (QWidget* tab : tabsFor(controller_.settingsKeeper().settings().devMode)) {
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
  controller_.signIn().setUrlOpener(
      [dialogs = dialogs_](const QUrl& url) { return dialogs->openUrl(url); });

  connectTray();
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
          &MainWindow::requestQuit);
  connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, about_,
          [this] { about_->openHelp(); });
  qApp->installEventFilter(this);
}

void MainWindow::connectTray() {
  connect(tray_, &Tray::showWindowRequested, this, &MainWindow::showAndRaise);
  connect(tray_, &Tray::toggleWindowRequested, this, &MainWindow::toggleWindow);
  connect(tray_, &Tray::runNowRequested, this, &MainWindow::runNow);
  connect(tray_, &Tray::pauseRequested, &controller_.runs(), &Runs::togglePause);
  connect(tray_, &Tray::openFolderRequested, this, [this] {
    dialogs_->openPath(this, qs(controller_.settingsKeeper().settings().outputDir));
  });
  connect(tray_, &Tray::detailsRequested, this, &MainWindow::showFailureDetails);
  connect(tray_, &Tray::quitRequested, this, &MainWindow::requestQuit);
  // Goes with the tray, so that it never speaks to a tray that is gone.
  trayNotices_ = new TrayNotices(controller_, *tray_, tray_);
}

bool MainWindow::event(QEvent* event) {
  const bool seen = event->type() == QEvent::Show || event->type() == QEvent::WindowActivate;
  if (seen && trayNotices_ != nullptr) {
    trayNotices_->windowSeen();
  }
  return QWidget::event(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Quitting closes every window first; that close must not hide or minimize instead.
  if (watched == qApp && event->type() == QEvent::Quit) {
    quitting_ = true;
  }
  return QWidget::eventFilter(watched, event);
}

MainWindow::~MainWindow() {
  controller_.signIn().setUrlOpener(nullptr);
  // The panes go after this body: a field that loses focus then may still save and report.
  disconnect(&controller_, nullptr, this, nullptr);
}

void MainWindow::addPane(QWidget* pane, const QString& title) {
  pane->setWindowTitle(title);
  // Owned by the window while it is not among the tabs.
  pane->setParent(this);
  // Without this, a pane left out of the tabs would appear on top of the window's contents as soon
  // as the window is shown.
  pane->hide();
}

int MainWindow::showAndRun(bool hidden) {
  controller_.refresh();
  if (!hidden || !tray_->visible()) {
    show();
  }
  // From inside the event loop: a quit asked for while its questions are open (a signal, the
  // session ending) then ends the program, where before the loop exec() would forget it.
  QMetaObject::invokeMethod(setup_, &FirstRunSetup::firstRun, Qt::QueuedConnection);
  return QApplication::exec();
}

void MainWindow::showAndRaise() {
  // show() alone leaves a minimized window minimized.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void MainWindow::toggleWindow() {
  if (isVisible() && !isMinimized()) {
    hide();
  } else {
    showAndRaise();
  }
}

void MainWindow::showFailureDetails() {
  showAndRaise();
  tabs_->setCurrentWidget(dashboard_);
  dashboard_->showDetails();
}

std::vector<QWidget*> MainWindow::tabsFor(bool devMode) const {
  if (devMode) {
    return {dashboard_, log_, approve_, cleanup_, settings_, about_};
  }
  return {dashboard_, log_, settings_, about_};
}

void MainWindow::setDevMode(bool on) {
  // Read before the tabs are emptied, because each removal changes the current tab.
  QWidget* selected = tabs_->currentWidget();
  while (tabs_->count() > 0) {
    // removeTab() does not delete the page, so the panes keep their state and can be added again
    // in the right order.
    tabs_->removeTab(0);
  }
  for (QWidget* tab : tabsFor(on)) {
    tabs_->addTab(tab, tab->windowTitle());
  }
  // If Approve was selected when developer mode went off, it is no longer among the tabs, and the
  // first one, Dashboard, stays current.
  if (selected != nullptr && tabs_->indexOf(selected) >= 0) {
    tabs_->setCurrentWidget(selected);
  }
}

void MainWindow::runNow() {
  setup_->ensureReady([c = &controller_] { c->runs().runNow(); });
}

void MainWindow::runLatest() {
  setup_->ensureReady([c = &controller_] { c->runs().runLatest(); });
}

void MainWindow::startCatalog() {
  tabs_->setCurrentWidget(dashboard_);
  controller_.runs().startCatalog();
}

void MainWindow::requestQuit() {
  // Asks only while a run is in progress. The default answer is "Keep running", so pressing Enter
  // by accident does not end the run.
  if (controller_.status().running &&
      !dialogs_->confirm(this, tr("Quit Vantrel"), tr("A run is in progress. Quit anyway?"),
                         tr("Quit"), tr("Keep running"))) {
    return;
  }
  QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing hides the window and Vantrel keeps running in the tray, unless the user chose
  // otherwise. Without a tray a hidden window could not be brought back: it is minimized.
  if (quitting_) {
    event->accept();
    return;
  }
  event->ignore();
  if (controller_.settingsKeeper().settings().quitOnClose) {
    requestQuit();
    return;
  }
  if (!tray_->visible()) {
    showMinimized();
    return;
  }
  hide();
  trayNotices_->closedToTray();
}

}  // namespace vantrel
