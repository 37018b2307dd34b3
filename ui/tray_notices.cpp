/*
 * Turns the controller's status changes and notices into what the tray shows and says.
 * showStatus() and showNotice() record what they learn in shown_, running_ and failed_; publish()
 * derives the icon's state from these and hands the whole status to the tray. The failure mark is
 * kept here: a failed notice or a run that ends with a failure sets it, a run that ends without
 * one or windowSeen() clears it.
 */
#include "ui/tray_notices.h"

#include <QDateTime>

#include "controller/app_controller.h"
#include "controller/qt_text.h"
#include "ui/dashboard_pane.h"
#include "ui/tray_icon.h"
#include "ui/widgets.h"

namespace vantrel {

namespace {

// Said in the window only, beside its Details button.
constexpr QLatin1StringView windowOnly("; Details shows what it said");

// The first match wins: when the daily run is paused and the last run failed, the icon shows the
// failure, and the pause only once the failure is cleared.
TrayState stateOf(bool running, bool paused, bool failed) {
  if (running) {
    return TrayState::running;
  }
  if (failed) {
    return TrayState::failed;
  }
  return paused ? TrayState::paused : TrayState::idle;
}

}  // namespace

TrayNotices::TrayNotices(AppController& controller, Tray& tray, QObject* parent)
    : QObject(parent), controller_(controller), tray_(tray) {
  connect(&controller_, &AppController::statusChanged, this, &TrayNotices::showStatus);
  connect(&controller_, &AppController::noticeArrived, this, &TrayNotices::showNotice);
}

void TrayNotices::closedToTray() {
  if (controller_.settingsKeeper().settings().trayNoticeShown) {
    return;
  }
  // Recorded whether or not the tray manages to show the message, so it is tried a single time.
  controller_.settingsKeeper().markTrayNoticeShown();
  const AppStatus status = controller_.status();
  QString text = tr("Vantrel is still running in the tray.");
  if (status.paused) {
    text = tr("Vantrel is still running in the tray; the daily run is paused.");
  } else if (status.nextRun != WallClock::time_point{}) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(WallClock::to_time_t(status.nextRun));
    text = tr("Vantrel is still running in the tray; the next run is at %1").arg(shownTime(local));
  }
  tray_.notify({tr("Vantrel"), text});
}

void TrayNotices::windowSeen() {
  if (failed_) {
    failed_ = false;
    publish();
  }
}

void TrayNotices::showNotice(const Notice& notice) {
  using Kind = Notice::Kind;
  if (notice.kind == Kind::failed) {
    // Set before the settings are asked, so that the icon shows the failure even with messages
    // turned off.
    failed_ = true;
    publish();
  }
  if (!controller_.settingsKeeper().settings().notify) {
    return;
  }
  using Level = TrayMessage::Level;
  using Action = TrayMessage::Action;
  TrayMessage message{QString(), qs(notice.text), Level::warning, Action::none};
  switch (notice.kind) {
    case Kind::finished:
      message.title = tr("Videos ready");
      message.level = Level::information;
      message.action = Action::openFolder;
      break;
    case Kind::failed:
      message.title = tr("The run failed");
      message.level = Level::failure;
      message.action = Action::showDetails;
      // "X failed; Details shows what it said" becomes "X failed"; a text without these words
      // stays as it is.
      message.text.remove(windowOnly);
      break;
    case Kind::approvalWaiting:
      message.title = tr("Approval needed");
      break;
    case Kind::quotaUsed:
      message.title = tr("YouTube uploads wait until tomorrow");
      break;
    case Kind::signInNeeded:
      message.title = tr("Sign in to YouTube again");
      break;
  }
  tray_.notify(message);
}

// shown_.state still holds what was last published, which is how the end of a run is noticed, so
// publish() must come last. A status between runs leaves failed_ alone: a failure the user has
// seen does not return to the icon.
void TrayNotices::showStatus(const AppStatus& status) {
  // The end of a run decides: a success clears the last failure.
  if (shown_.state == TrayState::running && !status.running) {
    failed_ = status.failure.has_value();
  }
  running_ = status.running;
  const QString headline = DashboardPane::headline(status);
  const QString next = DashboardPane::nextRunText(status);
  shown_.toolTip = tr("Vantrel") + QLatin1Char('\n') + headline + QLatin1Char('\n') + next;
  shown_.line = headline + QStringLiteral(" · ") + next;
  shown_.paused = status.paused;
  publish();
}

void TrayNotices::publish() {
  shown_.state = stateOf(running_, shown_.paused, failed_);
  tray_.setStatus(shown_);
}

}  // namespace vantrel
