#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "app/config.h"
#include "ui/theme.h"

class QLabel;

namespace vantrel {

class AppController;
class Dialogs;
class SettingsSection;

// The Settings tab: every setting in eight sections, saved without a Save button (a check box
// as it changes, text on Enter or when the user moves on), a status line that tells whether
// what is on screen is saved, and the buttons that start work on the settings.
class SettingsPane : public QWidget {
  Q_OBJECT

 public:
  SettingsPane(AppController& controller, Dialogs& dialogs, QWidget* parent = nullptr);

  // Saves what is on screen. `done` runs once it is saved and, when the channel changed, the
  // new channel was found and accepted.
  void save(const std::function<void()>& done = {});

  // The setup questions change settings through these, as the user would on this pane. Field
  // and feature names are those of the settings' problems; unknown names change nothing.
  QString valueOf(const QString& field) const;
  void setValue(const QString& field, const QString& text);
  void setFeature(const QString& feature, bool on);
  void setIntroFile(const QString& path);

 signals:
  void devModeChanged(bool on);
  // The user accepted a new channel: its VODs are to be cataloged.
  void catalogRequested();

 private:
  struct PendingCheck {
    QString channel;
    std::string previous;
    std::function<void()> done;
  };

  void buildSections();
  void fill(const Config& cfg);
  void setStatus(const QString& text, Importance importance);
  void onEdited();
  void onSaveRequested();
  void confirmChannel(const std::string& previous, const QString& channel,
                      const std::function<void()>& done);
  void onChannelChecked(const QString& channel, bool cataloged);
  void onChannelCheckFailed(const QString& channel, const QString& error);
  std::optional<PendingCheck> takeCheck(const QString& channel);
  void askToCatalog(const std::string& previous, const QString& channel,
                    const std::function<void()>& done);
  void restoreChannel(const std::string& previous);
  void resetSettings();
  void resetArchive();

  AppController& controller_;
  Dialogs& dialogs_;
  std::vector<SettingsSection*> sections_;
  QLabel* status_;
  bool filling_ = false;    // fill() puts values in: nothing is saved
  bool restoring_ = false;  // the previous channel goes back: it is not checked again
  std::list<PendingCheck> checks_;
};

}  // namespace vantrel
