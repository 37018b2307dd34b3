#pragma once

#include <QSystemTrayIcon>

#include <memory>

class QMenu;

namespace vantrel {

// The icon in the notification area and its menu, so that Vantrel keeps running with its
// window hidden.
class TrayIcon : public QSystemTrayIcon {
  Q_OBJECT

 public:
  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

 signals:
  void showWindowRequested();
  void runNowRequested();
  void pauseRequested();
  void quitRequested();

 private:
  std::unique_ptr<QMenu> menu_;  // a tray menu has no parent widget
};

}  // namespace vantrel
