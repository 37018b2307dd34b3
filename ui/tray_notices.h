#pragma once

#include <QObject>

#include "ui/tray_icon.h"

namespace vantrel {

class AppController;
struct AppStatus;
struct Notice;

// What the tray says: the state and the next run in its icon, tooltip and menu, the engine's
// notices as the settings allow, and once ever that a closed window leaves Vantrel running.
// A failure stays on the icon until a run succeeds or the user opens the window.
//
// Threading: UI thread only.
class TrayNotices : public QObject {
  Q_OBJECT

 public:
  TrayNotices(AppController& controller, Tray& tray, QObject* parent = nullptr);

  // The window was closed to the tray: says so, unless the user was told before.
  void closedToTray();
  // The user has the window before them, and with it the failure line.
  void windowSeen();

 private:
  void showNotice(const Notice& notice);
  void showStatus(const AppStatus& status);
  void publish();

  AppController& controller_;
  Tray& tray_;
  TrayStatus shown_;
  bool running_ = false;
  bool failed_ = false;  // the last run failed, and the user has not seen it yet
};

}  // namespace vantrel
