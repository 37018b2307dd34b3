/*
 * Sends notifications over a session bus to a small service run by the test itself, then checks
 * what arrived and what comes back when an action is pressed. The service has its own bus
 * connection, so requests, replies and signals make the full trip although both ends are in one
 * process. init() claims the well-known service name and cleanup() gives it up, so the cases must
 * run one at a time on a bus where no real notification service holds that name. Delivery is
 * asynchronous, so results are polled for.
 */
#include <QTest>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QSignalSpy>

#include <vector>

#include "app/build_info.h"
#include "ui/desktop_notifier.h"
#include "ui/tray_icon.h"

using namespace vantrel;

namespace {

const QString service = "org.freedesktop.Notifications";
const QString path = "/org/freedesktop/Notifications";

// One Notify call as the service received it.
struct Received {
  QString appName;
  QString icon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
};

// A notification service on a connection of its own, which records what it was sent and
// offers actions or not.
class NotificationServer : public QDBusVirtualObject {
 public:
  // The name marks a separate connection in QtDBus. Sharing the default session connection would
  // give client and service the same sender, and a press from another program could not be told
  // apart.
  explicit NotificationServer(const QString& name)
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
  // Leaving the bus also releases the service name, which is how a case makes the service
  // disappear.
  ~NotificationServer() override { QDBusConnection::disconnectFromBus(bus_.name()); }

  // The object is registered before the name, so a client that sees the service can already call
  // it. If the object cannot be registered, the name is not claimed.
  bool start() { return bus_.registerVirtualObject(path, this) && bus_.registerService(service); }
  // Says that the user pressed `key` on notification `id`; `from` sends it in the service's
  // stead when given.
  void press(uint id, const QString& key, QDBusConnection* from = nullptr) {
    QDBusMessage signal = QDBusMessage::createSignal(path, service, "ActionInvoked") << id << key;
    (from ? *from : bus_).send(signal);
  }
  void closed(uint id) {
    bus_.send(QDBusMessage::createSignal(path, service, "NotificationClosed") << id << 2U);
  }

  bool offersActions = true;
  std::vector<Received> received;

  QString introspect(const QString& /*path*/) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    const QList<QVariant> in = message.arguments();
    if (message.member() == "GetCapabilities") {
      QStringList caps{"body"};
      if (offersActions) {
        caps << "actions";
      }
      return bus.send(message.createReply(QVariant(caps)));
    }
    // The signature is checked before the arguments are picked by position, so `in` is sure to
    // have all eight. A call of another shape is not recorded, and a case waiting for it times
    // out.
    if (message.member() == "Notify" && message.signature() == "susssasa{sv}i") {
      received.push_back({in[0].toString(), in[2].toString(), in[3].toString(), in[4].toString(),
                          in[5].toStringList(), qdbus_cast<QVariantMap>(in[6])});
      // The entry is already in the list, so the first notification gets 1 + 40 = 41 and the
      // hundredth 140. The cases work out the ids they press from this.
      return bus.send(message.createReply(QVariant(static_cast<uint>(received.size()) + 40)));
    }
    // Marks the call as not handled, so the caller gets an error reply from QtDBus.
    return false;
  }

 private:
  QDBusConnection bus_;
};

}  // namespace

// Desktop notifications through a real bus, to a notification service of the test's own.
class NotificationsTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void whatIsSent_data();
  void whatIsSent();
  void actionsReachTheWindow();
  void manyNotificationsKeepFewActions();
  void withoutAServiceTheTrayShowsIt();

 private:
  std::unique_ptr<NotificationServer> server_;
};

void NotificationsTest::init() {
  // Without a bus nothing below could work, so this stops the case with a hint on how to run it.
  QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under tests/with_session_bus.sh");
  server_ = std::make_unique<NotificationServer>("server");
  QVERIFY(server_->start());
}

void NotificationsTest::cleanup() {
  server_.reset();
  // The name is free again before the next case.
  QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value());
}

void NotificationsTest::whatIsSent_data() {
  using Level = TrayMessage::Level;
  using Action = TrayMessage::Action;
  // Level and action go through the table as plain numbers and are cast back in whatIsSent().
  QTest::addColumn<int>("level");
  QTest::addColumn<int>("action");
  QTest::addColumn<bool>("offered");
  QTest::addColumn<QStringList>("actions");
  QTest::addColumn<int>("urgency");
  QTest::newRow("videos ready") << int(Level::information) << int(Action::openFolder) << true
                                << QStringList{"open-folder", "Open folder"} << 1;
  QTest::newRow("failure") << int(Level::failure) << int(Action::showDetails) << true
                           << QStringList{"show-details", "Show details"} << 2;
  // The same message as the row above, so the difference is down to the service: the buttons are
  // left out and the urgency stays.
  QTest::newRow("failure, service without actions")
      << int(Level::failure) << int(Action::showDetails) << false << QStringList{} << 2;
  QTest::newRow("warning") << int(Level::warning) << int(Action::none) << true << QStringList{}
                           << 1;
}

void NotificationsTest::whatIsSent() {
  QFETCH(int, level);
  QFETCH(int, action);
  QFETCH(bool, offered);
  QFETCH(QStringList, actions);
  QFETCH(int, urgency);
  server_->offersActions = offered;
  DesktopNotifier notifier(QDBusConnection::sessionBus());
  bool undelivered = false;
  // Returns before the service has the message. The callback refers to a local variable, which
  // must therefore outlive `notifier`; it does, except that it is destroyed first only after the
  // function's checks are done.
  notifier.send({"Videos ready", "2 videos ready in /videos", TrayMessage::Level(level),
                 TrayMessage::Action(action)},
                [&] { undelivered = true; });
  QTRY_COMPARE(server_->received.size(), size_t{1});
  QVERIFY(!undelivered);
  const Received& got = server_->received[0];
  QCOMPARE(got.appName, QString("Vantrel"));
  QCOMPARE(got.icon, QString::fromLatin1(appId));
  QCOMPARE(got.summary, QString("Videos ready"));
  QCOMPARE(got.body, QString("2 videos ready in /videos"));
  QCOMPARE(got.actions, actions);
  QCOMPARE(got.hints.value("urgency").toInt(), urgency);
  QCOMPARE(got.hints.value("desktop-entry").toString(), QString::fromLatin1(appId));
  // The icon's pixels too, for where the icon is not installed.
  const auto image = got.hints.value("image-data").value<QDBusArgument>();
  // Checked before reading, because the values are taken out strictly in this order: three
  // integers, a flag, two integers, then the bytes.
  QCOMPARE(image.currentSignature(), QString("(iiibiiay)"));
  int width = 0;
  int height = 0;
  int stride = 0;
  bool alpha = false;
  int bits = 0;
  int channels = 0;
  QByteArray pixels;
  image.beginStructure();
  image >> width >> height >> stride >> alpha >> bits >> channels >> pixels;
  image.endStructure();
  QVERIFY(width > 0 && height > 0);
  QCOMPARE(channels, 4);
  // A row takes `stride` bytes, padding included. A picture with a stride of 256 and 64 rows, for
  // example, must bring 256 × 64 = 16384 bytes. The cast widens the product before it is formed.
  QCOMPARE(pixels.size(), qsizetype(stride) * height);
}

void NotificationsTest::actionsReachTheWindow() {
  TrayIcon tray;
  QSignalSpy folder(&tray, &Tray::openFolderRequested);
  QSignalSpy details(&tray, &Tray::detailsRequested);
  tray.notify({"Videos ready", "2 videos ready", TrayMessage::Level::information,
               TrayMessage::Action::openFolder});
  tray.notify(
      {"The run failed", "why", TrayMessage::Level::failure, TrayMessage::Action::showDetails});
  // Both must have arrived before a button is pressed. The service also sent its replies before
  // the signals below, on the same connection, so the tray learns the ids first.
  QTRY_COMPARE(server_->received.size(), size_t{2});
  // The ids the service gave: 41 for the first, 42 for the second.
  server_->press(42, "show-details");
  QVERIFY(details.wait());
  // Another program on the bus cannot press them, nor can a key that was not offered.
  QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "other");
  server_->press(41, "open-folder", &other);
  // Notification 41 offered "open-folder" alone, so this key must be ignored although the id is
  // known.
  server_->press(41, "show-details");
  // A notification that was closed has no actions any more.
  server_->closed(42);
  server_->press(42, "show-details");
  // A valid press sent last. The bus keeps one sender's order, so once it is heard, the service's
  // earlier presses have been handled too, and the counts of one show that they had no effect.
  server_->press(41, "open-folder");
  QVERIFY(folder.wait());
  QCOMPARE(folder.size(), 1);
  QCOMPARE(details.size(), 1);
  QDBusConnection::disconnectFromBus("other");
}

void NotificationsTest::manyNotificationsKeepFewActions() {
  DesktopNotifier notifier(QDBusConnection::sessionBus());
  QSignalSpy pressed(&notifier, &DesktopNotifier::actionInvoked);
  constexpr uint sent = 100;
  for (uint i = 0; i < sent; ++i) {
    // The first message alone offers "open-folder", so a press on it could be told from a press on
    // the newest.
    notifier.send({"Title", "text", TrayMessage::Level::failure,
                   i == 0 ? TrayMessage::Action::openFolder : TrayMessage::Action::showDetails},
                  [] {});
  }
  QTRY_COMPARE(server_->received.size(), size_t{sent});
  // The oldest, never closed, is forgotten; the newest still answers. The bus keeps the order,
  // so a remembered oldest would be heard first.
  server_->press(41, "open-folder");
  // The newest of the hundred has the id 40 + 100 = 140.
  server_->press(40 + sent, "show-details");
  QVERIFY(pressed.wait());
  QCOMPARE(pressed.size(), 1);
  QCOMPARE(pressed[0][0].value<TrayMessage::Action>(), TrayMessage::Action::showDetails);
}

void NotificationsTest::withoutAServiceTheTrayShowsIt() {
  server_.reset();
  QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value());
  DesktopNotifier notifier(QDBusConnection::sessionBus());
  int undelivered = 0;
  notifier.send(
      {"Videos ready", "ready", TrayMessage::Level::information, TrayMessage::Action::openFolder},
      [&] { ++undelivered; });
  notifier.send(
      {"Approval needed", "approve", TrayMessage::Level::warning, TrayMessage::Action::none},
      [&] { ++undelivered; });
  // Both callbacks must run, for the message with an action and for the one without, since this is
  // how the sender learns that it has to show the text another way.
  QTRY_COMPARE(undelivered, 2);
  server_ = std::make_unique<NotificationServer>("server");
  QVERIFY(server_->start());
}

QTEST_MAIN(NotificationsTest)
#include "tst_notifications.moc"
