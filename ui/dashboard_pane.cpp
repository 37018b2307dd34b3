#include "ui/dashboard_pane.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "controller/app_controller.h"
#include "controller/qt_text.h"
#include "ui/dialogs.h"
#include "ui/processed_videos_dialog.h"
#include "ui/widgets.h"

namespace vantrel {

DashboardPane::DashboardPane(AppController& controller, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), controller_(controller), dialogs_(dialogs) {
  setObjectName(QStringLiteral("dashboardPane"));
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  state_ = wrappedLabel(tr("idle"));
  state_->setObjectName(QStringLiteral("stateLabel"));
  makeSubHeading(state_);
  nextRun_ = new QLabel(tr("not scheduled yet"));
  nextRun_->setObjectName(QStringLiteral("nextRunLabel"));
  summary_ = wrappedLabel(QString());
  summary_->setObjectName(QStringLiteral("channelLabel"));
  layout->addWidget(state_);
  layout->addWidget(nextRun_);
  layout->addWidget(summary_);
  layout->addWidget(separatorLine());

  // Buttons in the first column, what they do beside them, filling the width.
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 1);
  connect(
      addAction(grid, tr("Run now"), "runNowButton", QStringLiteral("mediaPlay"), Importance::High,
                tr("Check the channel for VODs it has not handled yet and process them.")),
      &QPushButton::clicked, this, &DashboardPane::runNowRequested);
  connect(addAction(grid, tr("Run latest VOD"), "runLatestButton", QStringLiteral("download"),
                    Importance::Normal,
                    tr("Process the newest finished VOD on the channel, even if it was already "
                       "handled.")),
          &QPushButton::clicked, this, &DashboardPane::runLatestRequested);
  pause_ = addAction(grid, tr("Pause"), "pauseButton", QString(), Importance::Normal,
                     tr("Hold the daily scheduled run, or resume it. Runs you start by hand still "
                        "work."));
  connect(pause_, &QPushButton::clicked, &controller_, &AppController::togglePause);
  cancel_ = addAction(grid, tr("Cancel"), "cancelButton", QString(), Importance::Danger,
                      tr("Stop the run that is in progress. The next scheduled run still "
                         "happens."));
  cancel_->setEnabled(false);
  connect(cancel_, &QPushButton::clicked, &controller_, &AppController::cancelRun);
  connect(addAction(grid, tr("Processed videos"), "processedButton", QString(), Importance::Normal,
                    tr("See every VOD Vantrel has handled, and forget one to process it again.")),
          &QPushButton::clicked, this, &DashboardPane::openProcessedVideos);
  connect(
      addAction(grid, tr("Open output folder"), "openOutputButton", QStringLiteral("folderOpen"),
                Importance::Normal, tr("Open the folder where finished videos land.")),
      &QPushButton::clicked, this,
      [this] { dialogs_.openPath(window(), qs(controller_.settings().OutputDir)); });
  layout->addLayout(grid);
  layout->addStretch(1);

  auto* pane = new QVBoxLayout(this);
  pane->setContentsMargins(paneMargins);
  pane->addWidget(verticalScroll(content));

  connect(&controller_, &AppController::statusChanged, this, &DashboardPane::showStatus);
  connect(&controller_, &AppController::latestAlreadyHandled, this,
          &DashboardPane::askToRunLatestAgain);
  const auto showError = [this](const QString& error) { dialogs_.error(window(), error); };
  connect(&controller_, &AppController::latestLookupFailed, this, showError);
  connect(&controller_, &AppController::runFailed, this, showError);
}

QPushButton* DashboardPane::addAction(QGridLayout* grid, const QString& text, const char* name,
                                      const QString& icon, Importance importance,
                                      const QString& description) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  if (!icon.isEmpty()) {
    button->setIcon(themeIcon(icon));
  }
  button->setMinimumWidth(170);
  setImportance(button, importance);
  auto* about = wrappedLabel(description);
  about->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  const int row = grid->rowCount();
  grid->addWidget(button, row, 0, Qt::AlignTop);
  grid->addWidget(about, row, 1);
  return button;
}

QString DashboardPane::summarize(const Config& cfg) {
  if (cfg.Channel.empty()) {
    return tr("No Twitch channel set yet.");
  }
  const auto onOff = [](bool on) { return on ? tr("on") : tr("off"); };
  return tr("Channel %1. Cut %2, intro %3, YouTube uploads %4.")
      .arg(qs(cfg.Channel), onOff(cfg.CutEnabled), onOff(cfg.IntroEnabled), onOff(cfg.AutoUpload));
}

void DashboardPane::showStatus(const AppStatus& status) {
  // The state's own name is the engine's, as in the log.
  state_->setText(status.detail.empty() ? qs(String(status.state))
                                        : qs(String(status.state) + ": " + status.detail));
  summary_->setText(summarize(status.settings));
  if (status.paused) {
    pause_->setText(tr("Resume"));
    nextRun_->setText(tr("paused"));
  } else {
    pause_->setText(tr("Pause"));
    QString next = tr("next run: not scheduled yet");
    if (status.nextRun != WallClock::time_point{}) {
      const QDateTime local = QDateTime::fromSecsSinceEpoch(WallClock::to_time_t(status.nextRun));
      next = tr("next run: %1").arg(QLocale::c().toString(local, QStringLiteral("ddd h:mm AP")));
    }
    nextRun_->setText(next);
  }
  cancel_->setEnabled(status.running);
}

void DashboardPane::askToRunLatestAgain() {
  if (dialogs_.confirm(window(), tr("Run latest VOD"),
                       tr("The latest VOD is already marked as handled. Run it again anyway?"))) {
    controller_.runLatestAnyway();
  }
}

void DashboardPane::openProcessedVideos() {
  ProcessedVideosDialog::openList(controller_, dialogs_, window());
}

}  // namespace vantrel
