#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "app/config.h"

class QLineEdit;
class QWidget;

namespace vantrel {

class Dialogs;
class SettingsKeeper;
class SettingsPane;

// The first-run questions and the check before every run: small dialogs over the window that
// lead the user through what is missing. Every answer is saved through the Settings pane, as if
// the user had typed it there.
class FirstRunSetup : public QObject {
  Q_OBJECT

 public:
  FirstRunSetup(SettingsKeeper& keeper, SettingsPane& settings, Dialogs& dialogs, QWidget* window);

  // At start: the channel question when no channel is set, then the cut and intro questions
  // until they were answered once.
  void firstRun();
  // Walks the user through the settings' problems one at a time and runs `then` once none is
  // left; "Not now" stops the walk and `then` does not run.
  void ensureReady(const std::function<void()>& then);

 private:
  void askChannel();
  void askCut();
  void askIntro();
  void finishSetup();
  void showStep(const Problem& problem, const std::function<void()>& then);
  QWidget* controlFor(const QString& field, QLineEdit* entry);

  SettingsKeeper& keeper_;
  SettingsPane& settings_;
  Dialogs& dialogs_;
  QWidget* window_;
};

}  // namespace vantrel
