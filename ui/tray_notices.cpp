#include "ui/tray_notices.h"

#include <QDateTime>

#include "controller/app_controller.h"
#include "controller/qt_text.h"
#include "ui/dashboard_pane.h"
#include "ui/tray_icon.h"
#include "ui/widgets.h"

namespace vantrel {

TrayNotices::TrayNotices(AppController& controller, Tray& tray, QObject* parent)
    : QObject(parent), controller_(controller), tray_(tray) {
  connect(&controller_, &AppController::statusChanged, this, &TrayNotices::showStatus);
  connect(&controller_, &AppController::noticeArrived, this, &TrayNotices::showNotice);
}

void TrayNotices::closedToTray() {
  if (controller_.settingsKeeper().settings().trayNoticeShown) {
    return;
  }
  controller_.settingsKeeper().markTrayNoticeShown();
  const AppStatus status = controller_.status();
  QString text = tr("Vantrel is still running in the tray.");
  if (status.paused) {
    text = tr("Vantrel is still running in the tray; the daily run is paused.");
  } else if (status.nextRun != WallClock::time_point{}) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(WallClock::to_time_t(status.nextRun));
    text = tr("Vantrel is still running in the tray; the next run is at %1").arg(shownTime(local));
  }
  tray_.notify(tr("Vantrel"), text, false);
}

void TrayNotices::showNotice(const Notice& notice) {
  if (!controller_.settingsKeeper().settings().notify) {
    return;
  }
  using Kind = Notice::Kind;
  QString title;
  switch (notice.kind) {
    case Kind::finished:
      title = tr("Videos ready");
      break;
    case Kind::failed:
      title = tr("The run failed");
      break;
    case Kind::approvalWaiting:
      title = tr("Approval needed");
      break;
    case Kind::quotaUsed:
      title = tr("YouTube uploads wait until tomorrow");
      break;
    case Kind::signInNeeded:
      title = tr("Sign in to YouTube again");
      break;
  }
  tray_.notify(title, qs(notice.text), notice.kind != Kind::finished);
}

void TrayNotices::showStatus(const AppStatus& status) {
  tray_.setStatus(tr("Vantrel") + QLatin1Char('\n') + DashboardPane::headline(status) +
                  QLatin1Char('\n') + DashboardPane::nextRunText(status));
}

}  // namespace vantrel
