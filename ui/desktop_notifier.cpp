/*
 * Sends tray messages to the desktop's notification service over D-Bus and reports when the user
 * presses a notification's button. A message with an action first asks for the service's
 * capabilities and goes on to Notify from that answer; one without goes straight to Notify. The id
 * in the reply is kept with its action in actions_, which the ActionInvoked signal looks up and
 * NotificationClosed clears. A missing connection or an error reply at either step ends in the
 * undelivered callback.
 */
#include "ui/desktop_notifier.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>

#include "app/build_info.h"
#include "ui/widgets.h"

namespace vantrel {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString openFolderKey = QStringLiteral("open-folder");
const QString showDetailsKey = QStringLiteral("show-details");
constexpr size_t maxRemembered = 32;

// The icon's pixels, for a desktop on which the program's icon is not installed: width, height,
// row length, alpha, bits per sample, samples, then the rows.
QVariant iconPixels() {
  // The conversion fixes the layout announced below: four samples of 8 bits with alpha. A 64 by 64
  // picture has rows of 256 bytes and 16384 bytes in all, but the size sent is read from the
  // image, as the icon may come back in another one.
  const QImage img = appIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_RGBA8888);
  QDBusArgument arg;
  // The C++ types decide the D-Bus signature, hence the cast of the row length to int.
  arg.beginStructure();
  arg << img.width() << img.height() << static_cast<int>(img.bytesPerLine()) << true << 8 << 4
      << QByteArray(reinterpret_cast<const char*>(img.constBits()),
                    static_cast<qsizetype>(img.sizeInBytes()));
  arg.endStructure();
  return QVariant::fromValue(arg);
}

QString keyOf(TrayMessage::Action action) {
  switch (action) {
    case TrayMessage::Action::openFolder:
      return openFolderKey;
    case TrayMessage::Action::showDetails:
      return showDetailsKey;
    case TrayMessage::Action::none:
      break;
  }
  return {};
}

QString labelOf(TrayMessage::Action action) {
  switch (action) {
    case TrayMessage::Action::openFolder:
      return DesktopNotifier::tr("Open folder");
    case TrayMessage::Action::showDetails:
      return DesktopNotifier::tr("Show details");
    case TrayMessage::Action::none:
      break;
  }
  return {};
}

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // SLOT signatures are matched as text at run time: changing a slot's parameters still compiles,
  // but the signal no longer arrives.
  bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
               SLOT(onActionInvoked(uint, QString)));
  bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
               SLOT(onClosed(uint, uint)));
}

// Calls `undelivered` before returning when the bus is not connected, otherwise later from a
// reply. It is called without a test, so it must not be empty.
void DesktopNotifier::send(const TrayMessage& message, std::function<void()> undelivered) {
  if (!bus_.isConnected()) {
    undelivered();
    return;
  }
  if (message.action == TrayMessage::Action::none) {
    sendWith(message, false, std::move(undelivered));
    return;
  }
  // Asked each time: the service may have been replaced since.
  const QDBusMessage ask =
      QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
  // As a child of this object the watcher dies with it, and then neither the reply nor
  // `undelivered` is handled.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, message, undelivered = std::move(undelivered)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QStringList> reply = *w;
            if (reply.isError()) {
              undelivered();
              return;
            }
            // A service without actions still gets the message, only without its button.
            sendWith(message, reply.value().contains(QStringLiteral("actions")), undelivered);
          });
}

void DesktopNotifier::sendWith(const TrayMessage& message, bool withActions,
                               std::function<void()> undelivered) {
  // The list alternates key and label, here "open-folder" and then "Open folder".
  QStringList actions;
  if (withActions && message.action != TrayMessage::Action::none) {
    actions << keyOf(message.action) << labelOf(message.action);
  }
  // Urgency: 1 normal, 2 critical, which stays until the user dismisses it.
  const uchar urgency = message.level == TrayMessage::Level::failure ? 2 : 1;
  // The urgency is a uchar so that it travels as a D-Bus byte.
  const QVariantMap hints{
      {QStringLiteral("urgency"), QVariant::fromValue(urgency)},
      {QStringLiteral("desktop-entry"), QString::fromLatin1(appId)},
      {QStringLiteral("image-data"), iconPixels()},
  };
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
  call << tr("Vantrel") << 0U << QString::fromLatin1(appId) << message.title << message.text
       << actions << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, action = message.action, withActions,
           undelivered = std::move(undelivered)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
              undelivered();
            } else if (withActions && action != TrayMessage::Action::none) {
              // A service that never says a notification closed must not make this grow.
              if (actions_.size() >= maxRemembered) {
                // The map is ordered by id, so this drops the lowest one: with 32 entries held,
                // the next makes room first.
                actions_.erase(actions_.begin());
              }
              actions_[reply.value()] = action;
            }
          });
}

// The signal also comes for other programs' notifications. The entry stays after a press and goes
// when the closing is reported.
void DesktopNotifier::onActionInvoked(uint id, const QString& key) {
  const auto found = actions_.find(id);
  // Another program's notification, or a key this one did not offer.
  if (found == actions_.end() || key != keyOf(found->second)) {
    return;
  }
  emit actionInvoked(found->second);
}

// Erasing an unknown id does nothing, so closings of other programs' notifications need no test.
void DesktopNotifier::onClosed(uint id, uint /*reason*/) {
  actions_.erase(id);
}

}  // namespace vantrel
