/*
 * Builds the one window with its tabs and connects it to the pipeline, scheduler, logger and
 * settings store it is given. Engine callbacks do not touch widgets themselves: they go through
 * post(), which queues a refresh on the window's thread. Long calls go the other way, through
 * runTask() onto a thread of their own, and report back with post(). The constructor makes the
 * window first, then the panes inside it, and only then the callbacks that write to those panes.
 * The destructor unhooks the callbacks and waits for running tasks before it deletes the window.
 */
#include "ui/ui.h"
#include "ui/qt_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/folders.h"
#include "tools/progress.h"
#include "ui/settings_form.h"
#include "ui/theme.h"
#include "vods/download.h"

// Resources of a static library must be registered by hand.
static void registerResources() {
  // The macro declares a function with external linkage, so it has to be used outside any
  // namespace; inside vantrel the linker would look for the wrong name.
  Q_INIT_RESOURCE(resources);
}

namespace vantrel {

namespace {

// The window hands its close request to the UI instead of closing by itself.
class MainWindow : public QWidget {
 public:
  std::function<void()> onCloseRequest;

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The event is refused first, so the window stays as it is and onCloseRequest alone decides
    // what happens. With no handler set, a close request has no effect.
    event->ignore();
    if (onCloseRequest) {
      onCloseRequest();
    }
  }
};

// One line of text cut with an ellipsis when it does not fit.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text) : full_(text) {
    setToolTip(text);
    setMinimumWidth(40);
    // The Ignored policy takes the text's length out of the layout's sums, so a long title is cut
    // instead of widening its row. The label can shrink to 40 pixels, and the tooltip still gives
    // the full text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(text);
  }
  QString fullText() const { return full_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The text is cut at paint time for the width of that moment, so a resize needs no extra code.
    // The base class's painting is left out, because it would draw the uncut text.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

// Tasks started by the window; the window waits for them before it goes away.
struct TaskCount {
  std::mutex mu;
  std::condition_variable cv;
  // Threads started by runTask() that have not finished their work yet. Read and written only with
  // mu held; cv is notified after each decrement.
  int running = 0;
};

TaskCount& tasks() {
  // One count for the process, not one for each UI: a thread that finishes late can still lower it
  // after the window that started it is gone.
  static TaskCount t;
  return t;
}

QLabel* wrapped(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

// The help page ships inside the program; the browser needs it as a file.
QUrl helpPage(const QString& anchor) {
  // The process id in the name keeps two running copies apart: process 4242 writes
  // vantrel-help-4242.html. Each call writes the page again, so a file removed from the temporary
  // folder in the meantime comes back.
  const QString path = QDir::temp().filePath(
      QStringLiteral("vantrel-help-%1.html").arg(QCoreApplication::applicationPid()));
  QFile out(path);
  QFile in(QStringLiteral(":/vantrel/help.html"));
  if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    out.write(in.readAll());
  }
  QUrl url = QUrl::fromLocalFile(path);
  // A null anchor leaves the URL without a fragment and the page opens at its top; "maker" adds
  // #maker to it.
  url.setFragment(anchor);
  return url;
}

}  // namespace

QFrame* separatorLine() {
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QWidget* verticalScroll(QWidget* content) {
  auto* scroll = new QScrollArea();
  // The content follows the width of the visible area, so word-wrapped labels break their lines
  // anew instead of running out to the side, where no scroll bar would reach them.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(content);
  return scroll;
}

QIcon appIcon() {
  return QIcon(QStringLiteral(":/vantrel/icon.png"));
}
QPixmap devLogo() {
  return QPixmap(QStringLiteral(":/vantrel/logo.png"));
}

ScaledImage::ScaledImage(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setMinimumSize(640, 360);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ScaledImage::setFile(const QString& path) {
  file_ = path;
}

void ScaledImage::refresh() {
  // Called on every progress report of a run: decode the picture only when the file changed.
  const QFileInfo info(file_);
  // A missing file is noted as a null time and size -1, so one that appears or vanishes later
  // counts as changed. These are also the values a new image starts with, so a refresh before any
  // path is set returns at once.
  const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
  const qint64 size = info.exists() ? info.size() : -1;
  if (file_ == loadedFile_ && modified == loadedModified_ && size == loadedSize_) {
    return;
  }
  // The three values are kept even when the picture cannot be decoded, so a broken file is not
  // tried again at every progress report, only once its time or size changes.
  loadedFile_ = file_;
  loadedModified_ = modified;
  loadedSize_ = size;
  pixmap_ = file_.isEmpty() ? QPixmap() : QPixmap(file_);
  rescale();
}

void ScaledImage::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  rescale();
}

void ScaledImage::rescale() {
  if (pixmap_.isNull()) {
    clear();
    return;
  }
  // Scaling starts from the full-size pixmap_ and not from the picture on show, so repeated
  // resizing does not blur it. A 1920x1080 frame in an area of 640x480 is shown as 640x360.
  setPixmap(pixmap_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

UI::UI(QString cfgPath_, std::shared_ptr<ConfigStore> store_, std::shared_ptr<Logger> logger_,
       std::shared_ptr<Pipeline> pipe_, std::shared_ptr<Scheduler> sched_,
       std::shared_ptr<Dialogs> dialogs_)
    : cfgPath(std::move(cfgPath_)),
      store(std::move(store_)),
      logger(std::move(logger_)),
      pipe(std::move(pipe_)),
      sched(std::move(sched_)),
      dialogs(std::move(dialogs_)) {
  // Has to run before appIcon() and before the panes are built, since both read from ":/vantrel"
  // paths; an unregistered resource would give empty pictures without an error.
  registerResources();
  openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  QApplication::setWindowIcon(appIcon());
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    installTheme(*app);
  }
  // The window comes before everything built below: the panes become its children, the buttons and
  // tray actions use it as their context, and post() delivers to it.
  auto* main = new MainWindow();
  main->onCloseRequest = [this] { onClose(); };
  window = main;
  window->setObjectName(QStringLiteral("mainWindow"));
  window->setWindowTitle(QStringLiteral("Vantrel"));
  window->setMinimumSize(860, 640);
  window->resize(900, 720);
  buildContent();
  setupTray();
  wireCallbacks();
}

UI::~UI() {
  // The pointer is a QPointer, so it is null here if the dialog was already closed and deleted.
  if (setupDialog) {
    delete setupDialog;
  }
  // Engine notifications must not reach a window that is gone.
  pipe->SetOnChange(nullptr);
  sched->SetOnChange(nullptr);
  sched->SetOnProblems(nullptr);
  logger->SetOnLine(nullptr);
  {
    // Tasks capture `this` and post to the window, so both are kept until the count reaches zero,
    // for at most 15 seconds. The callbacks were cleared before this, so the engine adds no new
    // posts during the wait.
    std::unique_lock lock(tasks().mu);
    tasks().cv.wait_for(lock, std::chrono::seconds(15), [] { return tasks().running == 0; });
  }
  // The tray goes before the window because its context menu is a child of the window and is
  // deleted with it.
  delete tray;
  // This also deletes the panes that are not shown as tabs at the moment, and drops the calls
  // post() has queued but Qt has not yet delivered.
  delete window;
}

void UI::SetContext(const Context& c) {
  // An invalid context is ignored and the one in use stays. Tasks copy ctx when they start, so a
  // new one counts only for tasks started later.
  if (c.valid()) {
    ctx = c;
  }
}

void UI::post(std::function<void()> fn) {
  // The call is queued even when made on the UI thread, so `fn` runs after the current handler has
  // returned. With the window as receiver, Qt discards the call if the window is destroyed first.
  QMetaObject::invokeMethod(window, std::move(fn), Qt::QueuedConnection);
}

void UI::runTask(std::function<void()> work) {
  {
    std::lock_guard lock(tasks().mu);
    // Counted before the thread exists. If the thread counted itself, the destructor could see
    // zero between the start of the thread and its first line, and not wait for it.
    ++tasks().running;
  }
  std::thread([work = std::move(work)] {
    work();
    {
      std::lock_guard lock(tasks().mu);
      --tasks().running;
    }
    tasks().cv.notify_all();
  }).detach();
}

int UI::ShowAndRun() {
  refreshLog();
  refreshStatus();
  window->show();
  firstRun();
  return QApplication::exec();
}

QWidget* UI::padded(QWidget* content) {
  auto* box = new QWidget();
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(content);
  return box;
}

void UI::buildContent() {
  dashboardTab = buildDashboardPane();
  logTab = buildLogPane();
  approveTab = buildApprovePane();
  cleanupTab = buildCleanupPane();
  settingsTab = buildSettingsPane();
  aboutTab = buildAboutPane();
  const std::pair<QWidget*, const char*> names[] = {
      {dashboardTab, "Dashboard"}, {logTab, "Log"},           {approveTab, "Approve"},
      {cleanupTab, "Cleanup"},     {settingsTab, "Settings"}, {aboutTab, "About"}};
  for (const auto& [tab, title] : names) {
    // The title is stored on the pane itself, because applyDevMode() needs it again whenever it
    // rebuilds the tabs.
    tab->setWindowTitle(QString::fromLatin1(title));
    // Panes outside the current mode belong to no tab widget, so the window has to own them. They
    // are hidden because a plain child would otherwise be drawn over the window's content.
    tab->setParent(window);
    tab->hide();
  }
  tabs = new QTabWidget();
  tabs->setObjectName(QStringLiteral("tabs"));
  tabs->setDocumentMode(true);
  for (QWidget* tab : tabItems(store->Get().DevMode)) {
    tabs->addTab(tab, tab->windowTitle());
  }
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tabs);
}

std::vector<QWidget*> UI::tabItems(bool devMode) const {
  if (devMode) {
    return {dashboardTab, logTab, approveTab, cleanupTab, settingsTab, aboutTab};
  }
  // Approve and Cleanup are left out of the tabs but still exist, so refreshApprove() can write to
  // their widgets in either mode.
  return {dashboardTab, logTab, settingsTab, aboutTab};
}

void UI::applyDevMode(bool devMode) {
  QWidget* selected = tabs->currentWidget();
  while (tabs->count() > 0) {
    // removeTab() takes a page out without deleting it, so the panes keep what they show and can
    // be added again. The later tabs move down by one each time, so index 0 is right until none is
    // left.
    tabs->removeTab(0);
  }
  for (QWidget* tab : tabItems(devMode)) {
    tabs->addTab(tab, tab->windowTitle());
  }
  // indexOf() gives -1 for a tab the new mode does not have. If Cleanup was open when the mode is
  // turned off, the first tab, Dashboard, stays selected.
  if (selected != nullptr && tabs->indexOf(selected) >= 0) {
    tabs->setCurrentWidget(selected);
  }
}

void UI::wireCallbacks() {
  // Work started by runTask() can report from its own thread, so the callbacks only post and leave
  // reading the new state to the refresh.
  pipe->SetOnChange([this] { post([this] { refreshStatus(); }); });
  sched->SetOnChange([this] { post([this] { refreshStatus(); }); });
  logger->SetOnLine([this] { post([this] { refreshLog(); }); });
  sched->SetOnProblems([this](const std::vector<std::string>&) {
    post([this] {
      window->show();
      window->raise();
      window->activateWindow();
      // The reported list is not used: ensureReady() looks at the settings again on the UI thread,
      // which may have changed since. The continuation holds its own reference to the scheduler
      // instead of going through `this`.
      ensureReady([s = sched] { s->RunNow(); });
    });
  });
}

void UI::setupTray() {
  // Without a tray the pointer stays null, so later code must not use it unchecked; deleting null
  // in the destructor does nothing.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return;
  }
  // setContextMenu() does not take ownership, so the window is made the menu's parent.
  auto* menu = new QMenu(QStringLiteral("Vantrel"), window);
  menu->addAction(QStringLiteral("Show window"), window, [this] {
    window->show();
    window->raise();
    window->activateWindow();
  });
  menu->addAction(QStringLiteral("Run now"), window, [this] { onRunNow(); });
  menu->addAction(QStringLiteral("Pause or resume"), window, [this] { sched->TogglePause(); });
  menu->addAction(QStringLiteral("Quit"), window, [] { QApplication::quit(); });
  tray = new QSystemTrayIcon(appIcon());
  tray->setToolTip(QStringLiteral("Vantrel"));
  tray->setContextMenu(menu);
  tray->show();
}

void UI::onClose() {
  if (store->Get().QuitOnClose) {
    QApplication::quit();
  } else {
    window->hide();
  }
}

void UI::openPath(const QString& path) {
  if (path.isEmpty()) {
    dialogs->information(window, QStringLiteral("Open"),
                         QStringLiteral("Nothing to open: the path is not set."));
    return;
  }
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!p.startsWith(QLatin1Char('/'))) {
    p.prepend(QLatin1Char('/'));
  }
  QUrl url;
  url.setScheme(QStringLiteral("file"));
  url.setPath(p);
  if (!openURL(url)) {
    dialogs->error(window, QStringLiteral("Could not open %1.").arg(url.toString()));
  }
}

void UI::onRunNow() {
  ensureReady([s = sched] { s->RunNow(); });
}

void UI::startCatalog() {
  tabs->setCurrentWidget(dashboardTab);
  // The pipeline and context are copied here, on the UI thread, so the worker does not read those
  // members while they may change.
  runTask([this, pipe = pipe, c = ctx] {
    auto r = pipe->Catalog(c);
    // A canceled run is the user's own wish and is not shown as an error. The text is taken out
    // before posting, because the result is gone once the task ends.
    if (!r && !is(r.error(), errCanceled)) {
      post([this, text = qs(r.error().text())] { dialogs->error(window, text); });
    }
  });
}

QLabel* UI::describe(const QString& text) {
  auto* label = wrapped(text);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QWidget* UI::buildDashboardPane() {
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  stateLabel = wrapped(QStringLiteral("idle"));
  stateLabel->setObjectName(QStringLiteral("stateLabel"));
  QFont font = stateLabel->font();
  font.setBold(true);
  font.setPointSizeF(subHeadingText);
  stateLabel->setFont(font);
  nextRunLabel = new QLabel(QStringLiteral("not scheduled yet"));
  nextRunLabel->setObjectName(QStringLiteral("nextRunLabel"));
  channelLabel = wrapped(QString());
  channelLabel->setObjectName(QStringLiteral("channelLabel"));
  layout->addWidget(stateLabel);
  layout->addWidget(nextRunLabel);
  layout->addWidget(channelLabel);
  layout->addWidget(separatorLine());

  // Buttons in the first column, what they do beside them, filling the width.
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 1);
  auto add = [&](const QString& text, const char* name, const QString& icon, Importance importance,
                 const QString& description, std::function<void()> action) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    if (!icon.isEmpty()) {
      button->setIcon(themeIcon(icon));
    }
    button->setMinimumWidth(170);
    setImportance(button, importance);
    QObject::connect(button, &QPushButton::clicked, window, std::move(action));
    // An empty grid already counts one row, so the first button lands in row 1, and each added row
    // raises the count for the next call.
    const int row = grid->rowCount();
    grid->addWidget(button, row, 0, Qt::AlignTop);
    grid->addWidget(describe(description), row, 1);
    return button;
  };
  add(QStringLiteral("Run now"), "runNowButton", QStringLiteral("mediaPlay"), Importance::High,
      QStringLiteral("Check the channel for VODs it has not handled yet and process them."),
      [this] { onRunNow(); });
  add(QStringLiteral("Run latest VOD"), "runLatestButton", QStringLiteral("download"),
      Importance::Normal,
      QStringLiteral("Process the newest finished VOD on the channel, even if it was already "
                     "handled."),
      [this] { onRunLatest(); });
  pauseButton = add(QStringLiteral("Pause"), "pauseButton", QString(), Importance::Normal,
                    QStringLiteral("Hold the daily scheduled run, or resume it. Runs you start by "
                                   "hand still work."),
                    [this] { sched->TogglePause(); });
  cancelButton = add(QStringLiteral("Cancel"), "cancelButton", QString(), Importance::Danger,
                     QStringLiteral("Stop the run that is in progress. The next scheduled run "
                                    "still happens."),
                     [this] { pipe->Cancel(); });
  // Nothing runs yet; refreshStatus() enables the button for as long as the pipeline reports a
  // run.
  cancelButton->setEnabled(false);
  add(QStringLiteral("Processed videos"), "processedButton", QString(), Importance::Normal,
      QStringLiteral("See every VOD Vantrel has handled, and forget one to process it again."),
      [this] { onProcessedVideos(); });
  add(QStringLiteral("Open output folder"), "openOutputButton", QStringLiteral("folderOpen"),
      Importance::Normal, QStringLiteral("Open the folder where finished videos land."),
      [this] { onOpenOutput(); });
  layout->addLayout(grid);
  layout->addStretch(1);

  return padded(verticalScroll(content));
}

QString UI::summarize(const Config& cfg) {
  if (cfg.Channel.empty()) {
    return QStringLiteral("No Twitch channel set yet.");
  }
  auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
  // All four values go into one arg() call, which fills the markers in a single pass. With chained
  // calls, a "%2" inside the first value would be taken for a marker.
  return QStringLiteral("Channel %1. Cut %2, intro %3, YouTube uploads %4.")
      .arg(qs(cfg.Channel), onOff(cfg.CutEnabled), onOff(cfg.IntroEnabled), onOff(cfg.AutoUpload));
}

void UI::refreshStatus() {
  const auto [state, detail] = pipe->Status();
  stateLabel->setText(detail.empty() ? qs(String(state)) : qs(String(state) + ": " + detail));
  channelLabel->setText(summarize(store->Get()));
  QString next = QStringLiteral("next run: not scheduled yet");
  const auto when = sched->Next();
  // A default time point means the scheduler has no run planned, and the text set above stays.
  if (when != WallClock::time_point{}) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(WallClock::to_time_t(when));
    // The C locale keeps the day name and AM/PM in English like the rest of the window: 15:30 on a
    // Friday reads "next run: Fri 3:30 PM".
    next =
        QStringLiteral("next run: ") + QLocale::c().toString(local, QStringLiteral("ddd h:mm AP"));
  }
  if (sched->Paused()) {
    pauseButton->setText(QStringLiteral("Resume"));
    nextRunLabel->setText(QStringLiteral("paused"));
  } else {
    pauseButton->setText(QStringLiteral("Pause"));
    nextRunLabel->setText(next);
  }
  cancelButton->setEnabled(pipe->Running());
  // A cut that starts or stops waiting for approval is noticed only through status changes, so the
  // Approve pane is refreshed with each of them.
  refreshApprove();
}

QWidget* UI::buildLogPane() {
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout();
  top->addWidget(
      wrapped(QStringLiteral("Everything Vantrel does is written here and to the log file.")), 1);
  auto* open =
      new QPushButton(themeIcon(QStringLiteral("document")), QStringLiteral("Open log file"));
  open->setObjectName(QStringLiteral("openLogButton"));
  QObject::connect(open, &QPushButton::clicked, window, [this] { onOpenLog(); });
  top->addWidget(open);
  layout->addLayout(top);
  logLabel = wrapped(QString());
  logLabel->setObjectName(QStringLiteral("logLabel"));
  // Without this, Qt would guess the format, and a log with angle brackets in it could be read as
  // markup.
  logLabel->setTextFormat(Qt::PlainText);
  logLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  logLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  logLabel->setFont(mono);
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setWidget(logLabel);
  layout->addWidget(scroll, 1);
  return padded(content);
}

void UI::refreshLog() {
  QStringList lines;
  // The text is built anew from the recent lines instead of being added to, so several queued
  // refreshes in a row do no harm: each shows the state at its own time.
  for (const auto& line : logger->Recent()) {
    lines << qs(line);
  }
  logLabel->setText(lines.join(QLatin1Char('\n')));
}

void UI::onRunLatest() {
  ensureReady([this] { runLatestChecked(); });
}

void UI::runLatestChecked() {
  const Config cfg = store->Get();
  // The settings are copied so that the lookup uses one consistent set, even if they are saved
  // again while it runs.
  runTask([this, cfg, c = ctx, log = logger] {
    auto id = LatestVODID(c, cfg, log->logFunc());
    if (!id) {
      post([this, text = qs(id.error().text())] { dialogs->error(window, text); });
      return;
    }
    if (IsArchived(*id)) {
      // The question has to be asked on the UI thread, so this task ends here and the answer
      // starts the run in a new one.
      post([this] {
        if (dialogs->confirm(window, QStringLiteral("Run latest VOD"),
                             QStringLiteral("The latest VOD is already marked as handled. Run it "
                                            "again anyway?"))) {
          runLatest();
        }
      });
      return;
    }
    // Called on the worker thread, which is fine because runLatest() touches no widget. The new
    // task is counted before this one ends, so the count does not reach zero between the two.
    runLatest();
  });
}

void UI::runLatest() {
  runTask([this, pipe = pipe, c = ctx] {
    auto r = pipe->RunLatest(c);
    if (!r && !is(r.error(), errCanceled)) {
      post([this, text = qs(r.error().text())] { dialogs->error(window, text); });
    }
  });
}

void UI::onOpenOutput() {
  openPath(qs(store->Get().OutputDir));
}

void UI::onOpenLog() {
  // The log is looked for beside the settings file: /data/config.json leads to /data/vantrel.log.
  openPath(QFileInfo(cfgPath).dir().filePath(QStringLiteral("vantrel.log")));
}

QWidget* UI::buildApprovePane() {
  auto* pane = new QWidget();
  auto* layout = new QVBoxLayout(pane);
  approveInfo = wrapped(QStringLiteral("Nothing is awaiting approval."));
  approveInfo->setObjectName(QStringLiteral("approveInfo"));
  layout->addWidget(approveInfo);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel(QStringLiteral("Stream starts at")));
  approveTime = new QLineEdit();
  approveTime->setObjectName(QStringLiteral("approveTime"));
  approveTime->setPlaceholderText(QStringLiteral("HH:MM:SS"));
  row->addWidget(approveTime, 1);
  auto* preview = new QPushButton(QStringLiteral("Preview at time"));
  preview->setObjectName(QStringLiteral("previewButton"));
  QObject::connect(preview, &QPushButton::clicked, window, [this] { onPreviewAt(); });
  auto* approve = new QPushButton(QStringLiteral("Approve and splice"));
  approve->setObjectName(QStringLiteral("approveButton"));
  QObject::connect(approve, &QPushButton::clicked, window, [this] { onApprove(); });
  row->addWidget(preview);
  row->addWidget(approve);
  layout->addLayout(row);
  previewImage = new ScaledImage();
  previewImage->setObjectName(QStringLiteral("previewImage"));
  layout->addWidget(previewImage, 1);
  return pane;
}

void UI::refreshApprove() {
  if (const auto cut = pipe->Pending()) {
    approveInfo->setText(
        QStringLiteral("Detected stream start for %1. Check the frame below, adjust the time if "
                       "needed, then approve.")
            .arg(qs(pathToUtf8(pathFromUtf8(cut->VodPath).filename()))));
    // Only an empty field gets the detected time. This method runs at every status change and
    // would otherwise overwrite what the user is typing.
    if (approveTime->text().isEmpty()) {
      approveTime->setText(qs(formatTimestamp(cut->Cut)));
    }
    previewImage->setFile(qs(cut->Preview));
  } else {
    approveInfo->setText(QStringLiteral("Nothing is awaiting approval."));
    previewImage->setFile(QString());
  }
  // setFile() only notes the path; this call reads the picture, or clears it when the path is
  // empty.
  previewImage->refresh();
}

void UI::onPreviewAt() {
  auto seconds = parseTimestamp(approveTime->text().toStdString());
  if (!seconds) {
    dialogs->error(window, qs(seconds.error().text()));
    return;
  }
  runTask([this, pipe = pipe, c = ctx, at = *seconds] {
    auto r = pipe->RegeneratePreview(c, at);
    post([this, r] {
      if (!r) {
        dialogs->error(window, qs(r.error().text()));
      } else {
        // The path is still the one set earlier; refresh() reads the new frame because the file's
        // time or size has changed.
        previewImage->refresh();
      }
    });
  });
}

void UI::onApprove() {
  auto seconds = parseTimestamp(approveTime->text().toStdString());
  if (!seconds) {
    dialogs->error(window, qs(seconds.error().text()));
    return;
  }
  // The limit can be checked only against a waiting cut. With none, the code goes on to Approve(),
  // whose result also covers a cut that went away in between.
  if (const auto cut = pipe->Pending(); cut) {
    if (auto fits = cutWithinVod(*seconds, cut->Duration); !fits) {
      dialogs->error(window, qs(fits.error().text()));
      return;
    }
  }
  if (pipe->Approve(*seconds)) {
    // The emptied field lets refreshApprove() fill in the detected time of the next cut.
    approveTime->clear();
  } else {
    dialogs->information(window, QStringLiteral("Approve"),
                         QStringLiteral("Nothing is awaiting approval."));
  }
}

QWidget* UI::buildCleanupPane() {
  auto* pane = new QWidget();
  auto* layout = new QVBoxLayout(pane);
  auto* row = new QHBoxLayout();
  auto* refresh = new QPushButton(QStringLiteral("Refresh"));
  refresh->setObjectName(QStringLiteral("refreshCleanupButton"));
  QObject::connect(refresh, &QPushButton::clicked, window, [this] { refreshCleanup(); });
  auto* remove = new QPushButton(QStringLiteral("Delete listed files"));
  remove->setObjectName(QStringLiteral("deleteCandidatesButton"));
  QObject::connect(remove, &QPushButton::clicked, window, [this] { onDeleteCandidates(); });
  row->addWidget(refresh);
  row->addWidget(remove);
  row->addStretch(1);
  layout->addLayout(row);
  cleanupLabel = wrapped(QStringLiteral("Press Refresh to list deletable files."));
  cleanupLabel->setObjectName(QStringLiteral("cleanupLabel"));
  cleanupLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  cleanupLabel->setTextFormat(Qt::PlainText);
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setWidget(cleanupLabel);
  layout->addWidget(scroll, 1);
  return pane;
}

void UI::refreshCleanup() {
  auto list = CleanupCandidates(store->Get(), WallClock::now(), logger->logFunc());
  // On failure the earlier list and the text describing it both stay, so they still match.
  if (!list) {
    dialogs->error(window, qs(list.error().text()));
    return;
  }
  // The list is kept because onDeleteCandidates() deletes exactly these files and does not search
  // again, so the user confirms what was on show.
  candidates = *list;
  if (candidates.empty()) {
    cleanupLabel->setText(QStringLiteral("Nothing to clean up."));
    return;
  }
  QString text;
  for (const auto& c : candidates) {
    text += QStringLiteral("%1 (%2)\n").arg(qs(c.Path), qs(formatSize(c.Size)));
  }
  text += QStringLiteral("\nTotal: %1 in %2 file(s)")
              .arg(qs(formatSize(TotalSize(candidates))))
              .arg(candidates.size());
  cleanupLabel->setText(text);
}

void UI::onDeleteCandidates() {
  if (candidates.empty()) {
    dialogs->information(window, QStringLiteral("Cleanup"),
                         QStringLiteral("Nothing listed. Press Refresh first."));
    return;
  }
  if (!dialogs->confirm(window, QStringLiteral("Confirm cleanup"),
                        QStringLiteral("Delete %1 file(s), %2 total? This cannot be undone.")
                            .arg(candidates.size())
                            .arg(qs(formatSize(TotalSize(candidates)))))) {
    return;
  }
  if (auto r = DeleteCandidates(candidates); !r) {
    dialogs->error(window, qs(r.error().text()));
  }
  // Done after a failure too, since some files may be gone and others not. Clearing first means
  // that a failed new search leaves no old list to delete from.
  candidates.clear();
  refreshCleanup();
}

void UI::onProcessedVideos() {
  auto list = ProcessedVODs();
  if (!list) {
    dialogs->error(window, qs(list.error().text()));
    return;
  }
  if (list->empty()) {
    dialogs->information(window, QStringLiteral("Processed videos"),
                         QStringLiteral("Nothing has been processed yet. Once the channel is "
                                        "cataloged, its VODs show up here."));
    return;
  }
  auto* dialog = new QDialog(window);
  dialog->setObjectName(QStringLiteral("processedDialog"));
  dialog->setWindowTitle(QStringLiteral("Processed videos"));
  // The dialog frees itself on closing, and processedDialog, a QPointer, then becomes null by
  // itself.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  auto* header = new QHBoxLayout();
  header->addWidget(new QLabel(QStringLiteral(
                        "VODs Vantrel has already handled. Forget one to download and process it "
                        "again.")),
                    1);
  auto* closeIcon = new QToolButton();
  closeIcon->setIcon(themeIcon(QStringLiteral("cancel")));
  closeIcon->setAutoRaise(true);
  QObject::connect(closeIcon, &QToolButton::clicked, dialog, &QDialog::close);
  header->addWidget(closeIcon);
  layout->addLayout(header);
  auto* rows = new QWidget();
  auto* rowsLayout = new QVBoxLayout(rows);
  const std::function<void()> closer = [dialog] { dialog->close(); };
  for (const auto& entry : *list) {
    rowsLayout->addWidget(processedRow(entry, closer));
  }
  rowsLayout->addStretch(1);
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(rows);
  layout->addWidget(scroll, 1);
  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setObjectName(QStringLiteral("closeProcessedButton"));
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  bottom->addWidget(close);
  layout->addLayout(bottom);
  const QSize area = window->contentsRect().size();
  // Multiplying before dividing keeps the whole-number sums right: an area of 900x720 gives a
  // dialog of 810x612.
  dialog->resize(area.width() * 9 / 10, area.height() * 85 / 100);
  processedDialog = dialog;
  // open() returns at once and blocks only the window, so this method ends while the dialog is
  // still on show.
  dialog->open();
}

QWidget* UI::processedRow(const ProcessedVOD& entry, const std::function<void()>& closer) {
  auto* row = new QWidget();
  row->setObjectName(QStringLiteral("processedRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  const QString label = qs(entry.Label());
  layout->addWidget(new ElidedLabel(label), 1);
  auto* forget = new QPushButton(QStringLiteral("Forget"));
  forget->setObjectName(QStringLiteral("forgetButton"));
  // The id and label are copied because `entry` belongs to a list that is gone by the time the
  // button is clicked.
  QObject::connect(forget, &QPushButton::clicked, row, [this, id = entry.ID, label, closer] {
    if (!dialogs->confirm(window, QStringLiteral("Forget VOD"),
                          QStringLiteral("Forget this VOD? It will be downloaded and processed "
                                         "again on the next run.\n\n") +
                              label)) {
      return;
    }
    if (auto r = pipe->ForgetVOD(id); !r) {
      dialogs->error(window, qs(r.error().text()));
      return;
    }
    // Closing deletes the dialog only later, from the event loop, so this button's handler can
    // still finish. The list is then read again and shown without the forgotten VOD, or replaced
    // by a message if that was the last one.
    closer();
    onProcessedVideos();
  });
  layout->addWidget(forget);
  return row;
}

QWidget* UI::buildAboutPane() {
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setSpacing(10);
  auto centred = [&](QWidget* w) { layout->addWidget(w, 0, Qt::AlignHCenter); };
  auto image = [](const QPixmap& pixmap) {
    auto* label = new QLabel();
    label->setPixmap(pixmap.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setMinimumSize(128, 128);
    label->setAlignment(Qt::AlignCenter);
    return label;
  };
  auto link = [this](const QString& text, const QString& anchor) {
    // The address "help" is only a placeholder that makes the text clickable. The label does not
    // open links itself; it emits linkActivated, and the page is written and opened at that
    // moment.
    auto* label = new QLabel(QStringLiteral("<a href=\"help\">%1</a>").arg(text));
    label->setTextFormat(Qt::RichText);
    QObject::connect(label, &QLabel::linkActivated, window,
                     [anchor] { QDesktopServices::openUrl(helpPage(anchor)); });
    return label;
  };
  layout->addStretch(1);
  centred(image(appIcon().pixmap(256, 256)));
  auto* name = new QLabel(QStringLiteral("Vantrel"));
  QFont bold = name->font();
  bold.setBold(true);
  bold.setPointSizeF(subHeadingText);
  name->setFont(bold);
  centred(name);
  auto* blurb = new QLabel(QStringLiteral(
      "Downloads new Twitch VODs, trims off the prestream waiting screen,\nsplices in your intro, "
      "and hands the result to your upload folder."));
  // The text carries its own line break; wrapping a centred label only clips it.
  blurb->setAlignment(Qt::AlignCenter);
  centred(blurb);
  centred(link(QStringLiteral("How Vantrel works"), QString()));
  layout->addWidget(separatorLine());
  centred(image(devLogo()));
  centred(new QLabel(QStringLiteral("Made by Vantrel Software.")));
  centred(link(QStringLiteral("About the maker"), QStringLiteral("maker")));
  layout->addStretch(1);
  return verticalScroll(content);
}

}  // namespace vantrel
