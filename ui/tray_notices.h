#pragma once

#include <QObject>

namespace vantrel {

class AppController;
class Tray;
struct AppStatus;
struct Notice;

// What the tray says: the state and the next run in its tooltip, the engine's notices as the
// settings allow, and once ever that a closed window leaves Vantrel running.
//
// Threading: UI thread only.
class TrayNotices : public QObject {
  Q_OBJECT

 public:
  TrayNotices(AppController& controller, Tray& tray, QObject* parent = nullptr);

  // The window was closed to the tray: says so, unless the user was told before.
  void closedToTray();

 private:
  void showNotice(const Notice& notice);
  void showStatus(const AppStatus& status);

  AppController& controller_;
  Tray& tray_;
};

}  // namespace vantrel
