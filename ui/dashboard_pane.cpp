/*
 * Turns the controller's status into the main view of the program, and the user's clicks into
 * requests to it. The constructor builds the status lines and the action buttons, then connects
 * the signals. From then on showStatus redraws everything from one AppStatus, with small helpers
 * that turn parts of it into text. Buttons do not change the view themselves: their effect shows
 * when the next status arrives. Only the failure's summary and details are kept between statuses,
 * for the Details button.
 */
#include "ui/dashboard_pane.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

#include "controller/app_controller.h"
#include "controller/qt_text.h"
#include "ui/dialogs.h"
#include "ui/processed_videos_dialog.h"
#include "ui/widgets.h"

namespace vantrel {

namespace {

// Rounds up at each step, so the time shown is not shorter than the estimate, and a negative one
// reads "0 s left". 59.2 s becomes 60 and so "1 min left"; 61 s gives (61 + 59) / 60 = 2 minutes;
// 3541 s gives 60 minutes, shown as "1 h 0 min left".
QString timeLeft(double seconds) {
  const auto s = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
  if (s < 60) {
    return DashboardPane::tr("%1 s left").arg(s);
  }
  const long long minutes = (s + 59) / 60;
  if (minutes < 60) {
    return DashboardPane::tr("%1 min left").arg(minutes);
  }
  return DashboardPane::tr("%1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

// "Cancelled" for the engine's "cancelled".
QString sentence(const std::string& text) {
  // The text may be empty, when there is no first letter to change.
  QString out = qs(text);
  if (!out.isEmpty()) {
    out[0] = out[0].toUpper();
  }
  return out;
}

// Keeps the place of a widget that is hidden, so that nothing below it moves.
void holdPlace(QWidget* widget) {
  QSizePolicy policy = widget->sizePolicy();
  // A layout normally gives a hidden widget's room to its neighbours; this flag makes it keep that
  // room.
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
}

}  // namespace

DashboardPane::DashboardPane(AppController& controller, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), controller_(controller), dialogs_(dialogs) {
  setObjectName(QStringLiteral("dashboardPane"));
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  // Said for the whole session, so it moves nothing while the session runs.
  uncleanEnd_ = new ElidedLabel();
  uncleanEnd_->setObjectName(QStringLiteral("uncleanEndLabel"));
  setImportance(uncleanEnd_, Importance::warning);
  uncleanEnd_->hide();
  layout->addWidget(uncleanEnd_);

  // Every line above the actions is one elided line, and the bar and Details keep their place
  // while hidden: the actions below never move.
  state_ = new ElidedLabel(tr("Idle"));
  state_->setObjectName(QStringLiteral("stateLabel"));
  makeSubHeading(state_);
  details_ = new QPushButton(tr("Details"));
  details_->setObjectName(QStringLiteral("detailsButton"));
  holdPlace(details_);
  details_->hide();
  connect(details_, &QPushButton::clicked, this, &DashboardPane::showDetails);
  openFolder_ = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(tr("Open folder")));
  openFolder_->setObjectName(QStringLiteral("openFolderLink"));
  // Lets the link be reached and opened from the keyboard as well as the mouse. Its "#" target is
  // not used: linkActivated calls openOutputFolder instead.
  openFolder_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  openFolder_->setAccessibleName(tr("Open folder"));
  openFolder_->setAccessibleDescription(tr("Open the folder where finished videos land."));
  openFolder_->hide();
  connect(openFolder_, &QLabel::linkActivated, this, &DashboardPane::openOutputFolder);
  auto* heading = new QHBoxLayout();
  heading->addWidget(state_, 1);
  heading->addWidget(openFolder_);
  heading->addWidget(details_);
  progress_ = new QProgressBar();
  progress_->setObjectName(QStringLiteral("progressBar"));
  progress_->setTextVisible(true);
  progress_->setAccessibleName(tr("Progress"));
  detail_ = new ElidedLabel();
  detail_->setObjectName(QStringLiteral("detailLabel"));
  skipped_ = new ElidedLabel();
  skipped_->setObjectName(QStringLiteral("skippedLabel"));
  setImportance(skipped_, Importance::warning);
  nextRun_ = new ElidedLabel(tr("not scheduled yet"));
  nextRun_->setObjectName(QStringLiteral("nextRunLabel"));
  // The next run and the progress bar take turns in one place. The stack makes room for the larger
  // of its pages, so changing between them does not shift the lines below.
  barOrNextRun_ = new QStackedWidget();
  barOrNextRun_->addWidget(nextRun_);
  barOrNextRun_->addWidget(progress_);
  summary_ = new ElidedLabel();
  summary_->setObjectName(QStringLiteral("channelLabel"));
  layout->addLayout(heading);
  layout->addWidget(barOrNextRun_);
  layout->addWidget(detail_);
  layout->addWidget(skipped_);
  layout->addWidget(summary_);
  layout->addWidget(separatorLine());

  // Buttons in the first column, what they do beside them, filling the width.
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 1);
  runNow_ =
      addAction(grid, tr("Run now"), "runNowButton", QStringLiteral("mediaPlay"), Importance::high,
                tr("Check the channel for VODs it has not handled yet and process them."));
  connect(runNow_, &QPushButton::clicked, this, &DashboardPane::runNowRequested);
  runLatest_ = addAction(grid, tr("Run latest VOD"), "runLatestButton", QStringLiteral("download"),
                         Importance::normal,
                         tr("Process the newest finished VOD on the channel, even if it was "
                            "already handled."));
  connect(runLatest_, &QPushButton::clicked, this, &DashboardPane::runLatestRequested);
  pause_ = addAction(grid, tr("Pause"), "pauseButton", QString(), Importance::normal,
                     tr("Hold the daily scheduled run, or resume it. Runs you start by hand still "
                        "work."));
  // Goes straight to Runs. The button's own text changes between Pause and Resume in showStatus,
  // once the status says so.
  connect(pause_, &QPushButton::clicked, &controller_.runs(), &Runs::togglePause);
  cancel_ = addAction(grid, tr("Cancel"), "cancelButton", QString(), Importance::danger,
                      tr("Stop the run that is in progress. The next scheduled run still "
                         "happens."));
  // Nothing is known to run until the first status, which sets this again.
  cancel_->setEnabled(false);
  connect(cancel_, &QPushButton::clicked, &controller_.runs(), &Runs::cancel);
  connect(addAction(grid, tr("Processed videos"), "processedButton", QString(), Importance::normal,
                    tr("See every VOD Vantrel has handled, and forget one to process it again.")),
          &QPushButton::clicked, this, &DashboardPane::openProcessedVideos);
  connect(
      addAction(grid, tr("Open output folder"), "openOutputButton", QStringLiteral("folderOpen"),
                Importance::normal, tr("Open the folder where finished videos land.")),
      &QPushButton::clicked, this, &DashboardPane::openOutputFolder);
  // Last, so that its description, which changes, moves no other row.
  retryUploads_ = addAction(grid, tr("Retry uploads now"), "retryUploadsButton", QString(),
                            Importance::normal, tr("No uploads waiting."), &uploadsWaiting_);
  // addAction has just set this pointer through its last argument; before that call it must not be
  // used.
  uploadsWaiting_->setObjectName(QStringLiteral("uploadsWaitingLabel"));
  retryUploads_->setEnabled(false);
  connect(retryUploads_, &QPushButton::clicked, &controller_.uploads(), &Uploads::retry);
  layout->addLayout(grid);
  layout->addStretch(1);

  auto* pane = new QVBoxLayout(this);
  pane->setContentsMargins(paneMargins);
  pane->addWidget(verticalScroll(content));

  // Connected after every widget is made, as showStatus writes to nearly all of them.
  connect(&controller_, &AppController::statusChanged, this, &DashboardPane::showStatus);
  Runs& runs = controller_.runs();
  // Run latest VOD may find that the VOD was handled before. The answer comes back as this signal,
  // and only a confirmed question starts the run after all.
  connect(&runs, &Runs::latestAlreadyHandled, this, &DashboardPane::askToRunLatestAgain);
  // The window is looked up when an error comes, not now, since the pane may be placed in its
  // window after it is built.
  const auto showError = [this](const QString& error) { dialogs_.error(window(), error); };
  connect(&runs, &Runs::latestLookupFailed, this, showError);
  connect(&runs, &Runs::runFailed, this, showError);
  connect(&controller_.uploads(), &Uploads::retryFailed, this, showError);
}

// Adds one row to the grid, button left and description right, so the order of the calls is the
// order on screen. The description also goes to screen readers through the button. A caller whose
// description changes later passes `describedBy` to get the label; the button's accessible
// description stays as first given.
QPushButton* DashboardPane::addAction(QGridLayout* grid, const QString& text, const char* name,
                                      const QString& icon, Importance importance,
                                      const QString& description, QLabel** describedBy) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  if (!icon.isEmpty()) {
    button->setIcon(themeIcon(icon));
  }
  button->setMinimumWidth(170);
  button->setAccessibleDescription(description);
  setImportance(button, importance);
  auto* about = wrappedLabel(description);
  about->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Read once, before anything is added: placing the button makes the grid grow, and a second
  // reading would put the description one row lower.
  const int row = grid->rowCount();
  grid->addWidget(button, row, 0, Qt::AlignTop);
  grid->addWidget(about, row, 1);
  if (describedBy != nullptr) {
    *describedBy = about;
  }
  return button;
}

QString DashboardPane::summarize(const Config& cfg) {
  if (cfg.channel.empty()) {
    return tr("No Twitch channel set yet.");
  }
  const auto onOff = [](bool on) { return on ? tr("on") : tr("off"); };
  // All four values go in with one arg call, so a "%" sequence in the channel's name cannot be
  // taken for a later placeholder.
  return tr("Channel %1. Cut %2, intro %3, YouTube uploads %4.")
      .arg(qs(cfg.channel), onOff(cfg.cutEnabled), onOff(cfg.introEnabled), onOff(cfg.autoUpload));
}

// Joins what is known of the subject and the time left, such as "subject · 5 min left" for 299
// seconds. A missing part leaves no separator behind, and with neither the line is empty.
QString DashboardPane::stageLine(const JobProgress& progress) {
  QStringList parts;
  if (!progress.subject.empty()) {
    parts << qs(progress.subject);
  }
  // yt-dlp still joins and moves the file then, for as long as that takes.
  if (progress.step == Step::downloading && progress.percent && *progress.percent >= 100) {
    parts << tr("finishing the download…");
  } else if (progress.secondsLeft) {
    parts << timeLeft(*progress.secondsLeft);
  }
  return parts.join(QStringLiteral(" · "));
}

// The first case that fits wins: a running job, then an error, then finished videos, then idle. A
// job in progress therefore hides an earlier failure or count. showStatus compares the result with
// the failure's summary, so that text must be returned unchanged here.
QString DashboardPane::headline(const AppStatus& status) {
  if (status.running) {
    // A job can be running before it has reported a step; there is no step heading to show then.
    return status.progress.step == Step::none
               ? tr("Getting ready")
               : qs(stepHeading(status.progress.step, status.progress.vod, status.progress.vods));
  }
  if (status.state == State::error) {
    // A settings problem has no record: the engine's words are all there is.
    return status.failure ? qs(status.failure->summary) : sentence(status.detail);
  }
  if (status.videosReady > 0) {
    return status.videosReady == 1 ? tr("1 video ready")
                                   : tr("%1 videos ready").arg(status.videosReady);
  }
  return tr("Idle");
}

// Paused comes first, even when a time is set. A default time point, the clock's epoch, stands for
// no scheduled run and must not be shown as a date.
QString DashboardPane::nextRunText(const AppStatus& status) {
  if (status.paused) {
    return tr("paused");
  }
  if (status.nextRun == WallClock::time_point{}) {
    return tr("next run: not scheduled yet");
  }
  const QDateTime local = QDateTime::fromSecsSinceEpoch(WallClock::to_time_t(status.nextRun));
  return tr("next run: %1").arg(shownDayAndTime(local));
}

// Gives each VOD as "id (reason)", joined by "; ". Two skipped VODs read "Skipped 2 VOD(s) ...: a
// (x); b (y)". Without any, the text is empty and showStatus hides the line.
QString DashboardPane::skippedText(const std::vector<SkippedVod>& skipped) {
  if (skipped.empty()) {
    return {};
  }
  QStringList vods;
  for (const auto& vod : skipped) {
    vods << tr("%1 (%2)").arg(qs(vod.id), qs(vod.reason));
  }
  return tr("Skipped %1 VOD(s) yt-dlp would not fetch; Processed videos can try again: %2")
      .arg(skipped.size())
      .arg(vods.join(QStringLiteral("; ")));
}

// Sets each part on every call, in both directions: what one status shows, hides or colours, the
// next must be able to take back. A new element therefore needs its other case here too.
void DashboardPane::showStatus(const AppStatus& status) {
  const bool failed = status.state == State::error;
  const QString heading = headline(status);
  // A failure's reason says what to do; a heading that one line cannot hold would cut it off,
  // so it goes on the line below, in full width and the danger colour too.
  const bool explained = failed && status.failure && !status.failure->headline.empty() &&
                         heading == qs(status.failure->summary);
  // The short headline replaces the summary only when headline() chose that summary. While a job
  // runs the heading names its step, and it stays, even if the status still carries a failure.
  // Without a headline of its own, a failure keeps its summary here.
  state_->setFullText(explained ? qs(status.failure->headline) : heading);
  setImportance(state_, failed ? Importance::danger : Importance::normal);
  if (explained) {
    detail_->setFullText(qs(status.failure->reason));
  } else if (status.running) {
    detail_->setFullText(stageLine(status.progress));
  } else {
    // How the last job ended, when the heading does not say it already.
    const bool idleNote = status.state == State::idle && status.videosReady == 0;
    // Only an idle state without finished videos uses the engine's words here. With videos ready
    // the heading gives their count, and an error has its text in the heading already.
    detail_->setFullText(idleNote ? sentence(status.detail) : QString());
  }
  // Offered only once the session is idle with videos to look at, so it goes with the "videos
  // ready" heading and disappears when the next job starts.
  openFolder_->setVisible(!status.running && status.state == State::idle && status.videosReady > 0);
  setImportance(detail_, explained ? Importance::danger : Importance::normal);
  // Kept because the Details button is pressed later, when this status is no longer at hand. Both
  // are emptied once the failure is over, and empty details hide the button, so it does not open a
  // dialog with nothing to tell.
  failureSummary_ = failed && status.failure ? qs(status.failure->summary) : QString();
  failureDetails_ = failed && status.failure ? qs(status.failure->details) : QString();
  details_->setVisible(!failureDetails_.isEmpty());
  // The cast gives both choices one type; the two widget classes are otherwise unrelated pointers
  // that the conditional cannot combine.
  barOrNextRun_->setCurrentWidget(status.running ? static_cast<QWidget*>(progress_) : nextRun_);
  if (status.progress.percent) {
    // The range must be set back each time, as the busy case below leaves it at 0 to 0.
    progress_->setRange(0, 100);
    // The fraction is dropped, not rounded: 99.9 shows as 99. The bar thus reaches 100 at the same
    // point where stageLine changes to "finishing the download…".
    progress_->setValue(static_cast<int>(*status.progress.percent));
  } else {
    progress_->setRange(0, 0);  // busy, for as long as the tool does not say how far it is
  }

  skipped_->setFullText(skippedText(status.skipped));
  // It changes only when a job begins or ends, so its line moves nothing while one runs.
  skipped_->setVisible(!status.skipped.empty());
  if (status.uncleanEnd) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(WallClock::to_time_t(*status.uncleanEnd));
    uncleanEnd_->setFullText(tr("The last session ended unexpectedly at %1")
                                 .arg(QLocale::system().toString(at, QLocale::ShortFormat)));
  }
  uncleanEnd_->setVisible(status.uncleanEnd.has_value());
  summary_->setFullText(summarize(status.settings));
  pause_->setText(status.paused ? tr("Resume") : tr("Pause"));
  nextRun_->setFullText(nextRunText(status));
  cancel_->setEnabled(status.running);
  // A second job would only wait for this one, and Cancel would not stop it.
  const QString busy =
      status.running ? tr("A run is in progress. Wait for it to end, or cancel it.") : QString();
  // Both start buttons follow the same rule, and the tooltip tells why they are disabled. When no
  // job runs the text is empty, which removes the tooltip.
  for (QPushButton* start : {runNow_, runLatest_}) {
    start->setEnabled(!status.running);
    start->setToolTip(busy);
  }
  // Needs something to retry and no run in progress; the description beside it gives the count in
  // either case.
  retryUploads_->setEnabled(status.uploadsWaiting > 0 && !status.running);
  uploadsWaiting_->setText(status.uploadsWaiting == 0
                               ? tr("No uploads waiting.")
                               : tr("%1 upload(s) waiting for YouTube; every run tries them "
                                    "again.")
                                     .arg(status.uploadsWaiting));
}

void DashboardPane::showDetails() {
  dialogs_.details(window(), tr("What went wrong"), failureSummary_, failureDetails_);
}

// The folder is read from the settings at each click, so a change to them takes effect without
// rebuilding the pane. The link by the heading and the button in the grid both come here.
void DashboardPane::openOutputFolder() {
  dialogs_.openPath(window(), qs(controller_.settingsKeeper().settings().outputDir));
}

// Declining does nothing further: the VOD stays marked as handled and no run is asked for.
void DashboardPane::askToRunLatestAgain() {
  if (dialogs_.confirm(window(), tr("Run latest VOD"),
                       tr("The latest VOD is already marked as handled. Run it again anyway?"))) {
    controller_.runs().runLatestAnyway();
  }
}

void DashboardPane::openProcessedVideos() {
  ProcessedVideosDialog::openList(controller_, dialogs_, window());
}

}  // namespace vantrel
