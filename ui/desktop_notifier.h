#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <map>

#include "ui/tray_icon.h"

namespace vantrel {

// Notifications through the desktop's notification service on the session bus, which GNOME
// and the other desktops have even where no tray is. Nothing here waits for the service: each
// call is answered later, and a service that hangs only delays its own notification.
//
// Threading: UI thread only; the bus's answers arrive on it.
class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

  // Sends `message` with the program's icon, failures as critical, and its action where the
  // service offers actions. `undelivered` is called when no service took it.
  void send(const TrayMessage& message, std::function<void()> undelivered);

 signals:
  // The user pressed the action of a notification sent from here.
  void actionInvoked(vantrel::TrayMessage::Action action);

 private slots:
  void onActionInvoked(uint id, const QString& key);
  void onClosed(uint id, uint reason);

 private:
  void sendWith(const TrayMessage& message, bool withActions, std::function<void()> undelivered);

  QDBusConnection bus_;
  std::map<uint, TrayMessage::Action> actions_;  // of the notifications still shown
};

}  // namespace vantrel
