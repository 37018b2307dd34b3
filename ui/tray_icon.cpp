/*
 * Puts the program's icon in the notification area, with a menu that does no work itself: its
 * entries emit the signals of Tray for whoever listens. State flows the other way, as setStatus()
 * writes tooltip, status line, tick and marked icon from one TrayStatus. When there is no tray at
 * construction, a timer drives showWhenAvailable() until one appears or the tries run out. On
 * Windows messages are shown as balloons; elsewhere they go to the DesktopNotifier, which is
 * handed the balloon as its fallback.
 */
#include "ui/tray_icon.h"

#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

#include "ui/widgets.h"

#ifndef _WIN32
#include "ui/desktop_notifier.h"
#endif

namespace vantrel {

namespace {
// A panel that starts after Vantrel at login is looked for every 5 seconds for 5 minutes.
constexpr int trayLookInterval = 5000;
constexpr int trayLooks = 60;
constexpr int menuLineChars = 50;

// A round mark in the lower right corner, big enough to tell apart at 16 pixels.
QPixmap marked(const QPixmap& base, TrayState state) {
  QPixmap out = base;
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  // The painter works in device-independent units, so the pixel width is divided by the ratio: 32
  // pixels at ratio 2 give a side of 16, and the mark then starts at 7.2 and is 8.8 wide.
  const qreal side = out.width() / out.devicePixelRatio();
  const QRectF mark(side * 0.45, side * 0.45, side * 0.55, side * 0.55);
  const QColor colour = state == TrayState::failed   ? QColor(0xd3, 0x2f, 0x2f)
                        : state == TrayState::paused ? QColor(0x75, 0x75, 0x75)
                                                     : QColor(0x19, 0x76, 0xd2);
  p.setPen(QPen(Qt::white, side / 24));
  p.setBrush(colour);
  p.drawEllipse(mark);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  const qreal u = mark.width() / 8;
  const QPointF c = mark.center();
  switch (state) {
    case TrayState::failed:  // an exclamation mark
      p.drawRect(QRectF(c.x() - u / 2, c.y() - 2.5 * u, u, 3 * u));
      p.drawRect(QRectF(c.x() - u / 2, c.y() + 1.2 * u, u, u));
      break;
    case TrayState::paused:  // two bars
      p.drawRect(QRectF(c.x() - 2 * u, c.y() - 2 * u, 1.3 * u, 4 * u));
      p.drawRect(QRectF(c.x() + 0.7 * u, c.y() - 2 * u, 1.3 * u, 4 * u));
      break;
    case TrayState::running:  // a play triangle
      p.drawPolygon(QPolygonF(
          {c + QPointF(-1.5 * u, -2 * u), c + QPointF(2.2 * u, 0), c + QPointF(-1.5 * u, 2 * u)}));
      break;
    case TrayState::idle:
      break;
  }
  return out;
}

}  // namespace

TrayIcon::TrayIcon(QObject* parent)
    : Tray(parent),
      menu_(std::make_unique<QMenu>(tr("Vantrel"))),
      icon_(new QSystemTrayIcon(appIcon(), this)),
      retry_(new QTimer(this)),
      triesLeft_(trayLooks) {
  menu_->setObjectName(QStringLiteral("trayMenu"));
  statusLine_ = menu_->addAction(tr("Vantrel"));
  statusLine_->setEnabled(false);
  menu_->addSeparator();
  pause_ = menu_->addAction(tr("Pause daily run"), this, &Tray::pauseRequested);
  // Qt flips the tick by itself on a click; the next setStatus() puts it back to the real state.
  // setChecked() does not emit triggered, so that asks for no second pause.
  pause_->setCheckable(true);
  menu_->addAction(tr("Run now"), this, &Tray::runNowRequested);
  menu_->addAction(tr("Open output folder"), this, &Tray::openFolderRequested);
  menu_->addAction(tr("Show window"), this, &Tray::showWindowRequested);
  menu_->addSeparator();
  menu_->addAction(tr("Quit"), this, &Tray::quitRequested);
  icon_->setToolTip(tr("Vantrel"));
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) {
      emit toggleWindowRequested();
    }
  });
  connect(icon_, &QSystemTrayIcon::messageClicked, this, &Tray::showWindowRequested);
#ifndef _WIN32
  notifier_ = new DesktopNotifier(QDBusConnection::sessionBus(), this);
  connect(notifier_, &DesktopNotifier::actionInvoked, this, &TrayIcon::actionInvoked);
#endif
  retry_->setInterval(trayLookInterval);
  connect(retry_, &QTimer::timeout, this, &TrayIcon::showWhenAvailable);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    icon_->show();
  } else {
    retry_->start();
  }
}

TrayIcon::~TrayIcon() = default;

QIcon TrayIcon::iconFor(TrayState state) {
  QIcon base = appIcon();
  if (state == TrayState::idle) {
    return base;
  }
  QIcon out;
  for (const int side : {16, 22, 24, 32, 48, 64}) {
    out.addPixmap(marked(base.pixmap(side, side), state));
  }
  return out;
}

// The look in the constructor is not counted: 60 failed looks of the timer take triesLeft_ from 60
// to 0, and the last one stops it for good.
void TrayIcon::showWhenAvailable() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    retry_->stop();
    icon_->show();
  } else if (--triesLeft_ <= 0) {
    retry_->stop();
  }
}

bool TrayIcon::visible() const {
  // Both are asked because show() may have been called while the desktop has since lost its tray.
  return icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setStatus(const TrayStatus& status) {
  icon_->setToolTip(status.toolTip);
  // A failure's whole sentence would make the menu as wide as the screen.
  const QFontMetrics metrics(menu_->font());
  // Cut first, double the ampersands after: the other order would measure each one twice and could
  // split a pair. "A & B" becomes "A && B", which the menu shows as "A & B".
  QString line =
      metrics.elidedText(status.line, Qt::ElideRight, metrics.averageCharWidth() * menuLineChars);
  statusLine_->setText(line.replace(QLatin1Char('&'), QStringLiteral("&&")));  // no shortcut
  pause_->setChecked(status.paused);
  // Drawing the mark at six sizes is spared while the state stays the same. state_ starts as idle,
  // which matches the plain icon set in the constructor.
  if (status.state != state_) {
    state_ = status.state;
    icon_->setIcon(iconFor(state_));
  }
}

void TrayIcon::notify(const TrayMessage& message) {
#ifdef _WIN32
  showBalloon(message);
#else
  // The message is captured by value, so the fallback does not depend on the caller's object still
  // being there.
  notifier_->send(message, [this, message] { showBalloon(message); });
#endif
}

// A balloon has no button, so `action` is left out and a click on it asks for the window. Failures
// look like warnings here.
void TrayIcon::showBalloon(const TrayMessage& message) {
  if (visible()) {
    icon_->showMessage(message.title, message.text,
                       message.level == TrayMessage::Level::information
                           ? QSystemTrayIcon::Information
                           : QSystemTrayIcon::Warning);
  }
}

void TrayIcon::actionInvoked(TrayMessage::Action action) {
  switch (action) {
    case TrayMessage::Action::openFolder:
      emit openFolderRequested();
      break;
    case TrayMessage::Action::showDetails:
      emit detailsRequested();
      break;
    case TrayMessage::Action::none:
      break;
  }
}

}  // namespace vantrel
