#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace vantrel {

class DesktopNotifier;

// What the icon shows, drawn over the program's icon.
enum class TrayState { idle, running, paused, failed };

// The icon's state and the texts that go with it.
struct TrayStatus {
  QString toolTip;
  QString line;  // the menu's first, disabled entry
  TrayState state = TrayState::idle;
  bool paused = false;  // the daily run; ticks "Pause daily run"
};

// A message for the desktop. `action` is offered as a button where the desktop can show one.
struct TrayMessage {
  enum class Level { information, warning, failure };
  enum class Action { none, openFolder, showDetails };
  QString title;
  QString text;  // stands on its own: the window is not in sight
  Level level = Level::information;
  Action action = Action::none;
};

// What the window needs of the notification area, so that tests can stand in for it.
//
// Threading: UI thread only.
class Tray : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // True while an icon is in the notification area.
  virtual bool visible() const = 0;
  virtual void setStatus(const TrayStatus& status) = 0;
  // A desktop notification: through the desktop's notification service where there is one,
  // else beside the icon; nothing when there is neither.
  virtual void notify(const TrayMessage& message) = 0;

 signals:
  void showWindowRequested();
  // A left click on the icon: shows a window that is out of sight, hides one that is not.
  void toggleWindowRequested();
  void runNowRequested();
  void pauseRequested();
  void openFolderRequested();
  void detailsRequested();
  void quitRequested();
};

// The icon in the platform's notification area and its menu. Where the desktop has no tray yet
// (a panel that starts after Vantrel at login), it looks again now and then for a while.
class TrayIcon : public Tray {
  Q_OBJECT

 public:
  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  bool visible() const override;
  void setStatus(const TrayStatus& status) override;
  void notify(const TrayMessage& message) override;

  // The program's icon with the mark of `state`.
  static QIcon iconFor(TrayState state);

 private:
  void showWhenAvailable();
  void showBalloon(const TrayMessage& message);
  void actionInvoked(TrayMessage::Action action);

  std::unique_ptr<QMenu> menu_;  // a tray menu has no parent widget
  QAction* statusLine_;
  QAction* pause_;
  QSystemTrayIcon* icon_;
  QTimer* retry_;
  DesktopNotifier* notifier_ = nullptr;  // Linux only
  TrayState state_ = TrayState::idle;
  int triesLeft_;
};

}  // namespace vantrel
