#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/fs.h"
#include "ui/settings_section.h"
#include "ui/theme.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vantrel {

class ChannelCheck;
class Dialogs;
class IntroPreparation;
class SettingsKeeper;
class VideoHistory;
class YouTubeSignIn;

// The Settings tab: every setting in eight sections, a list of them beside the page of the one
// chosen, saved without a Save button (a check box
// as it changes, text on Enter or when the user moves on), a status line that tells whether
// what is on screen is saved, and the buttons that start work on the settings.
class SettingsPane : public QWidget {
  Q_OBJECT

 public:
  // Works through the controller's features, which outlive the pane. The help page is written
  // to `dataFolder` (Folders::data) for the browser.
  SettingsPane(SettingsKeeper& settings, ChannelCheck& channelCheck, IntroPreparation& intro,
               YouTubeSignIn& signIn, VideoHistory& history, Dialogs& dialogs, fs::path dataFolder,
               QWidget* parent = nullptr);
  // A field that has the focus saves what it holds now, while the pane can still take it.
  ~SettingsPane() override;

  // What a save did.
  enum class Saved {
    no,        // nothing was written; the status line says why
    yes,       // written, and `done` has run
    checking,  // written; the new channel is being checked, and checkEnded() follows
  };
  // Saves what is on screen. `done` runs once it is saved and, when the channel changed, the
  // new channel was found and accepted.
  Saved save(const std::function<void()>& done = {});

  // The setup questions change settings through these, as the user would on this pane. Field
  // and feature names are those of the settings' problems; unknown names change nothing.
  QString valueOf(const QString& field) const;
  void setValue(const QString& field, const QString& text);
  void setFeature(const QString& feature, bool on);
  void setIntroFile(const QString& path);
  // The field name of a member's row, as valueOf() and setValue() take it.
  static QString fieldOf(const SettingMember& member);

 signals:
  void devModeChanged(bool on);
  // The user accepted a new channel: its VODs are to be cataloged.
  void catalogRequested();
  // A channel check started by save() has ended, whatever its outcome, before anything is
  // asked or shown about it.
  void checkEnded();

 private:
  struct PendingCheck {
    QString channel;
    std::string previous;
    std::function<void()> done;
  };

  void buildSections();
  // The list of sections and, beside it, the page of the one chosen.
  QWidget* buildPages();
  // Shows the page that holds the field, so that its mark is seen.
  void turnToField(const QString& field);
  // The controls that follow a setting's row in its section.
  void addAfter(SettingsSection& section, const Setting& row, QWidget* control);
  QWidget* buildSignInPanel();
  QWidget* buildIntroProgress();
  void fill(const Config& cfg);
  // Reads the form over the stored settings; what cannot be read is in `refused`.
  Config collect(std::vector<SettingsSection::Refusal>& refused) const;
  // Marks every field whose value is refused or keeps a run from starting.
  void updateMarks();
  void markField(const QString& field, const QString& text);
  void normalizeChannelEntry();
  // False when the user would rather keep a settings file that could not be read.
  bool mayReplaceKeptFile();
  void setStatus(const QString& text, Importance importance);
  void onEdited();
  void onSaveRequested();
  void confirmChannel(const std::string& previous, const QString& channel,
                      const std::function<void()>& done);
  void onChannelChecked(const QString& channel, bool cataloged);
  void onChannelNotFound(const QString& channel, const QString& error);
  void onChannelLookupFailed(const QString& channel, const QString& error);
  void onChannelCheckCancelled(const QString& channel);
  void onStartAtLoginToggled(bool on);
  void showIntroProgress(const QString& text);
  void endSignIn();
  std::optional<PendingCheck> takeCheck(const QString& channel);
  void askToCatalog(const std::string& previous, const QString& channel,
                    const std::function<void()>& done);
  void restoreChannel(const std::string& previous);
  void resetSettings();
  void resetArchive();

  SettingsKeeper& settings_;
  ChannelCheck& channelCheck_;
  IntroPreparation& intro_;
  YouTubeSignIn& signIn_;
  VideoHistory& history_;
  Dialogs& dialogs_;
  fs::path dataFolder_;
  std::vector<SettingsSection*> sections_;
  QStackedWidget* pages_ = nullptr;
  QLabel* status_;
  QCheckBox* startAtLogin_ = nullptr;
  QPushButton* connectYouTube_ = nullptr;
  QWidget* signInPanel_ = nullptr;
  QLineEdit* signInLink_ = nullptr;
  QPushButton* prepareIntro_ = nullptr;
  QWidget* introProgressRow_ = nullptr;
  QProgressBar* introBar_ = nullptr;
  QLabel* introText_ = nullptr;
  bool filling_ = false;    // fill() puts values in: nothing is saved
  bool restoring_ = false;  // the previous channel goes back: it is not checked again
  std::list<PendingCheck> checks_;
};

}  // namespace vantrel
