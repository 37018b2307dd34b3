#include "ui/window_place.h"

#include <QEvent>
#include <QWidget>

namespace vantrel {

namespace {
const QString geometryKey = QStringLiteral("window/geometry");
}  // namespace

WindowPlace::WindowPlace(QWidget& window, const QString& file)
    : QObject(&window), window_(window), file_(file, QSettings::IniFormat) {
  // Qt moves a window that would fall off the screens it has now.
  if (const QByteArray kept = file_.value(geometryKey).toByteArray(); !kept.isEmpty()) {
    window_.restoreGeometry(kept);
  }
  window_.installEventFilter(this);
}

bool WindowPlace::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Hide:
    case QEvent::Close:
      // A minimized or hidden window still reports the place it comes back to.
      if (watched == &window_ && window_.isVisible() && !window_.isMinimized()) {
        file_.setValue(geometryKey, window_.saveGeometry());
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vantrel
