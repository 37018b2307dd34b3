// Pictures of the window in the states a user meets, for looking at; scripts/screenshots.sh runs
// it under Xvfb in each theme and scale. Not a test: it asserts nothing and ctest never runs it.
// Usage: vantrel_screenshots <output folder> <name prefix>

#include <QApplication>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <thread>

#include "tests/controller/controller_under_test.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/media_fixtures.h"
#include "tests/ui/fake_tray.h"
#include "tools/ffmpeg_errors.h"
#include "ui/dashboard_pane.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Set once at the start of main() and read by shot(), so they must be filled in before the first
// picture.
QString outDir;
QString prefix;

// Polls `ready` while keeping the event loop turning, and returns false once `ms` have passed. The
// condition is tried first, so one that already holds returns without handling an event. Most
// callers here ignore the result: after a timeout the picture is still taken, of whatever the
// window shows by then.
bool waitFor(const std::function<bool()>& ready, int ms) {
  const QDeadlineTimer deadline(ms);
  while (!ready()) {
    if (deadline.hasExpired()) {
      return false;
    }
    // The engine's results reach the widgets through the event loop, so a plain sleep would leave
    // the condition false for good. The short sleep after it keeps the loop from taking a whole
    // core.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

void shot(QWidget* widget, const QString& name) {
  // The condition is never true, so the full 300 ms go into handling events.
  waitFor([] { return false; }, 300);  // let layouts and repaints settle
  const QString path = outDir + "/" + prefix + "-" + name + ".png";
  // grab() renders the widget itself, not the screen, so a window lying over it does not end up in
  // the picture. A failed save is reported and the remaining pictures are still made.
  if (!widget->grab().save(path)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
  }
}

template <class T>
T* find(QWidget* window, const char* name) {
  // The search goes through all descendants and needs both the object name and the type to match.
  // A miss ends the program, so callers use the result without a null check.
  auto* w = window->findChild<T*>(QString::fromLatin1(name));
  if (w == nullptr) {
    qFatal("no widget %s", name);
  }
  return w;
}

// Turns to the Settings page that holds `w` and scrolls it so that `w` shows.
void reveal(QWidget* w) {
  // A stack can only turn to its own direct page, which is the widget `p` whose parent is that
  // stack. The walk goes on to the top, so a stack inside another stack has both turned.
  for (QWidget* p = w; p->parentWidget() != nullptr; p = p->parentWidget()) {
    if (auto* pages = qobject_cast<QStackedWidget*>(p->parentWidget())) {
      pages->setCurrentWidget(p);
    }
  }
  // Scrolling comes after the page is turned. The nearest scroll area around `w` is the one moved,
  // with margins of 20 pixels at the sides and 40 above and below.
  for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(p)) {
      area->ensureWidgetVisible(w, 20, 40);
      return;
    }
  }
}

// The tray's menu after a failure, and the icon in each state, at tray size and larger.
void trayShots(const AppStatus& failed) {
  TrayIcon tray;
  QMenu* menu = nullptr;
  // The menu is a top-level widget rather than a child of the window, so it is looked up by object
  // name, and the TrayIcon has to exist before the search.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "trayMenu") {
      menu = qobject_cast<QMenu*>(w);
    }
  }
  if (menu == nullptr) {
    qFatal("no tray menu");
  }
  const QString line = DashboardPane::headline(failed) + " · " + DashboardPane::nextRunText(failed);
  tray.setStatus({line, line, TrayState::failed, false});
  // popup() returns at once; exec() would block here until the menu closed, and no picture could
  // be taken.
  menu->popup(QPoint(40, 40));
  shot(menu, "tray-menu");
  menu->hide();
  QWidget icons;
  auto* row = new QHBoxLayout(&icons);
  for (TrayState state :
       {TrayState::idle, TrayState::running, TrayState::paused, TrayState::failed}) {
    // Four states in two sizes give eight labels in one row: idle at 22 and 64, then running at 22
    // and 64, and so on. The layout hands the labels to `icons`, which deletes them.
    for (int side : {22, 64}) {
      auto* label = new QLabel();
      label->setPixmap(TrayIcon::iconFor(state).pixmap(side, side));
      row->addWidget(label);
    }
  }
  icons.show();
  shot(&icons, "tray-icons");
}

}  // namespace

int main(int argc, char** argv) {
  // QApplication takes the options it knows, such as -platform, out of argc and argv, so it is
  // built before the arguments are counted.
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> <name prefix>\n", argv[0]);
    return 2;
  }
  outDir = QString::fromLocal8Bit(argv[1]);
  prefix = QString::fromLocal8Bit(argv[2]);

  // Declared before the engine and the window, so it is destroyed after them and the folder
  // outlasts what works in it.
  QTemporaryDir tmp;
  const Folders folders = foldersIn(tmp.path().toStdString());
  Config cfg = defaultConfig(folders.data);
  cfg.channel = "mychannel";
  cfg.ytdlpPath = fakeYtdlpProgram().toStdString();
  cfg.introFile = (tmp.path() + "/intro.mp4").toStdString();
  cfg.youTubeClientId = "1234-example.apps.googleusercontent.com";
  cfg.youTubeClientSecret = "not-a-secret";
  cfg.autoUpload = true;
  cfg.setupDone = true;
  if (!ensureFolders(cfg)) {
    return 1;
  }
  // A downloaded VOD for the intro to match, and an intro long enough to watch it being prepared.
  const QString raw = QString::fromStdString(cfg.workDir) + "/raw";
  QDir().mkpath(raw);
  QString err;
  // The second clip is not tried when the first fails, so `err` holds the message of the one that
  // failed.
  if (!makeClip(raw + "/20261214-v1005.mp4", {.stillSeconds = 2, .movingSeconds = 2}, &err) ||
      !makeClip(QString::fromStdString(cfg.introFile), {.movingSeconds = 240}, &err)) {
    std::fprintf(stderr, "%s\n", qPrintable(err));
    return 1;
  }
  const QString cfgPath = QString::fromStdString((folders.config / "config.json").string());
  (void)cfg.save(cfgPath.toStdString());
  FakeYtdlpScenario scenario(tmp.path(), "mychannel");
  scenario.extra = {{"hangAfterItems", 0}};  // a catalog that runs until it is cancelled
  scenario.write();

  ControllerUnderTest engine(folders, cfgPath, cfg);
  // Tells the sign-in that the page was opened, without starting a browser.
  engine.controller->signIn().setUrlOpener([](const QUrl&) { return true; });
  auto tray = std::make_unique<FakeTray>();
  // The window takes ownership of the tray, so the raw pointer is taken before the move. It is
  // good for as long as `window` lives, and is used below to ask for quitting.
  FakeTray* trayIcon = tray.get();
  MainWindow window(*engine.controller, std::make_shared<QtDialogs>(), std::move(tray));
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    return 1;
  }
  auto* tabs = find<QTabWidget>(&window, "tabs");
  auto* dashboard = find<DashboardPane>(&window, "dashboardPane");
  engine.controller->refresh();
  shot(&window, "dashboard-idle");

  // The next pictures come from statuses put straight into the dashboard, with no run behind them.
  // Each starts as a copy of `idle`, so nothing set for one picture shows in the next.
  const AppStatus idle = engine.controller->status();
  AppStatus running = idle;
  running.running = true;
  running.state = State::downloading;
  running.detail = "[download]  42.0% of 1.20GiB at 3.50MiB/s ETA 03:35";
  // The numbers agree with the detail line above: 42.0 is its percentage, and 215.0 is its ETA of
  // 03:35 in seconds, 3 × 60 + 35.
  running.progress = {Step::downloading, 1, 2, 42.0, 215.0, "mychannel"};
  dashboard->showStatus(running);
  shot(&window, "dashboard-running");

  AppStatus ready = idle;
  ready.detail = "finished 2 VOD(s)";
  ready.videosReady = 2;
  dashboard->showStatus(ready);
  shot(&window, "dashboard-ready");

  AppStatus failed = idle;
  failed.state = State::error;
  // Built by the same functions that turn ffmpeg's output into an error, so the picture has their
  // wording and not one written for it.
  const Error why = ffmpegFailure(
      "ffmpeg trim", Error::exitStatus(1),
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c3a4b2c0] moov atom not found\n"
      "/videos/work/raw/20261214-v1005.mp4: Invalid data found when processing input");
  failed.detail = why.text();
  failed.failure = describeFailure(Step::cutting, "20261214-v1005.mp4", why);
  dashboard->showStatus(failed);
  shot(&window, "dashboard-failed");
  engine.controller->refresh();

  tabs->setCurrentWidget(find<QWidget>(&window, "settingsPane"));
  auto* pages = find<QStackedWidget>(&window, "settingsPages");
  for (int page = 0; page < pages->count(); ++page) {
    pages->setCurrentIndex(page);
    shot(&window, QStringLiteral("settings-page-%1").arg(page + 1));
  }
  auto* signIn = find<QWidget>(&window, "signInPanel");
  QTest::mouseClick(find<QPushButton>(&window, "connectYouTubeButton"), Qt::LeftButton);
  waitFor([&] { return signIn->isVisible(); }, 10000);
  reveal(signIn);
  shot(&window, "settings-sign-in");
  QTest::mouseClick(find<QPushButton>(&window, "cancelSignInButton"), Qt::LeftButton);
  waitFor([&] { return !engine.controller->signIn().signingIn(); }, 10000);

  auto* introBar = find<QProgressBar>(&window, "introProgress");
  auto* prepare = find<QPushButton>(&window, "prepareIntroButton");
  QTest::mouseClick(prepare, Qt::LeftButton);
  // The bar has to have moved before the picture, or it would show an empty one. Preparing gets up
  // to a minute to report its first progress.
  waitFor([&] { return introBar->value() > 0; }, 60000);
  reveal(prepare);
  shot(&window, "settings-intro");

  auto* runTime = find<QLineEdit>(&window, "runTime");
  reveal(runTime);
  // With the old time selected, the typed words replace it instead of being added to it. They are
  // no time of day, which brings up the field's error.
  runTime->selectAll();
  QTest::keyClicks(runTime, "half past nine");
  reveal(runTime);
  shot(&window, "settings-bad-field");

  // A run in progress makes quitting ask first.
  std::thread run([&] { (void)engine.pipeline->catalog(Context::background()); });
  waitFor([&] { return engine.controller->status().running; }, 10000);
  tabs->setCurrentWidget(dashboard);
  // The quit question is modal and holds up the emit below until it is answered. This is therefore
  // queued first and runs inside the question's own event loop, where it takes the picture and
  // closes the dialog so that the emit can return.
  QTimer::singleShot(0, &app, [] {
    waitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
    QWidget* question = QApplication::activeModalWidget();
    if (question == nullptr) {  // the run ended first, so quitting asked nothing
      std::fprintf(stderr, "no quit question to photograph: the run had ended\n");
      return;
    }
    shot(question, "quit-question");
    question->close();
  });
  emit trayIcon->quitRequested();
  // The order matters: joining before cancelling would wait for a run that does not end by itself.
  engine.pipeline->cancel();
  run.join();

  tabs->setCurrentWidget(find<QWidget>(&window, "aboutPane"));
  shot(&window, "about");
  trayShots(failed);
  engine.controller->finish(std::chrono::seconds(10));
  return 0;
}
