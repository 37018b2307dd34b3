#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace vantrel {

// What the window needs of the notification area, so that tests can stand in for it.
//
// Threading: UI thread only.
class Tray : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // True while an icon is in the notification area.
  virtual bool visible() const = 0;
  virtual void setStatus(const QString& toolTip) = 0;
  // A desktop notification beside the icon; nothing when there is no icon.
  virtual void notify(const QString& title, const QString& text, bool warning) = 0;

 signals:
  void showWindowRequested();
  void runNowRequested();
  void pauseRequested();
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
  void setStatus(const QString& toolTip) override;
  void notify(const QString& title, const QString& text, bool warning) override;

 private:
  void showWhenAvailable();

  std::unique_ptr<QMenu> menu_;  // a tray menu has no parent widget
  QSystemTrayIcon* icon_;
  QTimer* retry_;
  int triesLeft_;
};

}  // namespace vantrel
