#include "ui/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "ui/widgets.h"

namespace vantrel {

namespace {
// A panel that starts after Vantrel at login is looked for every 5 seconds for 5 minutes.
constexpr int trayLookInterval = 5000;
constexpr int trayLooks = 60;
}  // namespace

TrayIcon::TrayIcon(QObject* parent)
    : Tray(parent),
      menu_(std::make_unique<QMenu>(tr("Vantrel"))),
      icon_(new QSystemTrayIcon(appIcon(), this)),
      retry_(new QTimer(this)),
      triesLeft_(trayLooks) {
  menu_->addAction(tr("Show window"), this, &Tray::showWindowRequested);
  menu_->addAction(tr("Run now"), this, &Tray::runNowRequested);
  menu_->addAction(tr("Pause or resume"), this, &Tray::pauseRequested);
  menu_->addAction(tr("Quit"), this, &Tray::quitRequested);
  icon_->setToolTip(tr("Vantrel"));
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) {
      emit showWindowRequested();
    }
  });
  connect(icon_, &QSystemTrayIcon::messageClicked, this, &Tray::showWindowRequested);
  retry_->setInterval(trayLookInterval);
  connect(retry_, &QTimer::timeout, this, &TrayIcon::showWhenAvailable);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    icon_->show();
  } else {
    retry_->start();
  }
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::showWhenAvailable() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    retry_->stop();
    icon_->show();
  } else if (--triesLeft_ <= 0) {
    retry_->stop();
  }
}

bool TrayIcon::visible() const {
  return icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setStatus(const QString& toolTip) {
  icon_->setToolTip(toolTip);
}

void TrayIcon::notify(const QString& title, const QString& text, bool warning) {
  if (visible()) {
    icon_->showMessage(title, text,
                       warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
  }
}

}  // namespace vantrel
