#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "app/config.h"

class QLineEdit;
class QWidget;

namespace vantrel {

class AppController;
class Dialogs;
class SettingsPane;
class SetupDialog;
struct Setting;

// The first-run questions and the check before every run: small dialogs over the window that
// lead the user through what is missing, one at a time. Every answer is saved through the
// Settings pane, as if the user had typed it there.
//
// Threading: GUI thread only; the channel check answers on it.
class FirstRunSetup : public QObject {
  Q_OBJECT

 public:
  FirstRunSetup(AppController& controller, SettingsPane& settings, Dialogs& dialogs,
                QWidget* window);

  // At start: the channel question when no channel is set, then the cut and intro questions
  // until they were answered once, then a summary of what was set up. It ends only with a
  // channel Twitch knows, or one that could not be looked up, which the summary warns of; a
  // channel that was not found or not accepted is asked for again. "Not now" stops it.
  void firstRun();
  // Walks the user through the settings' problems one at a time and runs `then` once none is
  // left; "Not now" stops the walk and `then` does not run.
  void ensureReady(const std::function<void()>& then);

 private:
  void askChannel(const QString& typed);
  void saveChannel(SetupDialog* dialog, QLineEdit* entry);
  // Follows the check of `channel` to its end, where `accepted` tells whether the pane took it;
  // deleting what it returns stops following.
  QObject* followCheck(SetupDialog* dialog, const QString& channel,
                       const std::shared_ptr<bool>& accepted);
  void checkEnded(const QString& channel, bool accepted, const QString& warning);
  void askCut();
  void askIntro();
  void finishSetup();
  QString summary() const;
  void showStep(const Problem& problem, const std::function<void()>& then);
  QWidget* controlFor(const Setting* row, QLineEdit* entry);

  AppController& controller_;
  SettingsPane& settings_;
  Dialogs& dialogs_;
  QWidget* window_;
  QString checkWarning_;  // why the channel could not be looked up, for the summary
};

}  // namespace vantrel
