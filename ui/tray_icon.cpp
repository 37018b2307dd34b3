#include "ui/tray_icon.h"

#include <QMenu>

#include "ui/widgets.h"

namespace vantrel {

TrayIcon::TrayIcon(QObject* parent)
    : QSystemTrayIcon(appIcon(), parent), menu_(std::make_unique<QMenu>(tr("Vantrel"))) {
  menu_->addAction(tr("Show window"), this, &TrayIcon::showWindowRequested);
  menu_->addAction(tr("Run now"), this, &TrayIcon::runNowRequested);
  menu_->addAction(tr("Pause or resume"), this, &TrayIcon::pauseRequested);
  menu_->addAction(tr("Quit"), this, &TrayIcon::quitRequested);
  setToolTip(tr("Vantrel"));
  setContextMenu(menu_.get());
}

TrayIcon::~TrayIcon() = default;

}  // namespace vantrel
