#include "ui/settings_pane.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/text.h"
#include "controller/app_controller.h"
#include "controller/qt_text.h"
#include "ui/dialogs.h"
#include "ui/saving_entry.h"
#include "ui/settings_section.h"
#include "ui/widgets.h"

namespace vantrel {

SettingsPane::SettingsPane(AppController& controller, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), controller_(controller), dialogs_(dialogs) {
  setObjectName(QStringLiteral("settingsPane"));
  status_ = wrappedLabel(QString());
  status_->setObjectName(QStringLiteral("settingsStatus"));

  auto* list = new QWidget();
  auto* listLayout = new QVBoxLayout(list);
  buildSections();
  for (SettingsSection* section : sections_) {
    listLayout->addWidget(section);
    connect(section, &SettingsSection::edited, this, &SettingsPane::onEdited);
    connect(section, &SettingsSection::saveRequested, this, &SettingsPane::onSaveRequested);
  }
  listLayout->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(paneMargins);
  layout->addWidget(
      wrappedLabel(tr("There is no Save button: checkboxes save as they change, "
                      "and text saves when you press Enter or move on.")));
  layout->addWidget(verticalScroll(list), 1);
  layout->addWidget(separatorLine());
  layout->addWidget(status_);

  fill(controller_.settings());
  setStatus(tr("Saved"), Importance::Success);

  connect(&controller_, &AppController::channelChecked, this, &SettingsPane::onChannelChecked);
  connect(&controller_, &AppController::channelCheckFailed, this,
          &SettingsPane::onChannelCheckFailed);
  connect(&controller_, &AppController::introPrepared, this, [this] {
    dialogs_.information(window(), tr("Intro ready"),
                         tr("The intro was re-encoded to match the latest VOD."));
  });
  connect(&controller_, &AppController::youTubeConnected, this, [this] {
    dialogs_.information(window(), tr("YouTube connected"),
                         tr("Vantrel can now upload finished videos to your channel."));
  });
  const auto showError = [this](const QString& error) { dialogs_.error(window(), error); };
  connect(&controller_, &AppController::introFailed, this, showError);
  connect(&controller_, &AppController::youTubeFailed, this, showError);
}

void SettingsPane::buildSections() {
  using Kind = PathPicker::Kind;
  const auto section = [this](const QString& title, const QString& blurb) {
    auto* s = new SettingsSection(title, blurb);
    sections_.push_back(s);
    return s;
  };

  SettingsSection* s = section(tr("Channel and schedule"),
                               tr("Which Twitch channel to watch and when the daily check runs."));
  s->addText(tr("Channel"), "channel", "channel", &Config::Channel,
             tr("The channel name as it appears in the Twitch URL."));
  s->addText(tr("Daily run time"), "runTime", "runTime", &Config::DailyRunTime,
             tr("12-hour clock, for example 8:00 AM. Pick a time the stream is normally over."));
  s->addFlag(tr("Close button"), "quitOnClose", tr("Quit Vantrel when the window is closed"), "",
             &Config::QuitOnClose,
             tr("Off: closing the window hides Vantrel in the tray and the daily run still "
                "happens. On: closing the window quits, and nothing runs until you open it "
                "again."));
  s->addFlag(tr("Notifications"), "notify", tr("Show notifications"), "", &Config::Notify,
             tr("A message beside the tray icon when videos are ready, a run fails, or YouTube "
                "needs you."));

  s = section(tr("Cut the starting-soon screen"),
              tr("Find where the real stream starts and drop everything before it. The three "
                 "numbers only apply while the cut is on."));
  s->addFlag(tr("Cut"), "cutEnabled", tr("Cut the starting-soon screen"), "cut",
             &Config::CutEnabled, QString());
  s->addWholeNumber(tr("Scan window"), "scanWindow", "scanWindow", &Config::ScanWindowMinutes,
                    tr("scan window"),
                    tr("Minutes from the start of the VOD to look for the stream starting."));
  s->addNumber(tr("Scene threshold"), "threshold", "threshold", &Config::SceneThreshold,
               tr("scene threshold"),
               tr("Between 0 and 1. How much of the picture must change to count as the start. "
                  "Raise it if the cut fires too early, lower it if it never fires."));
  s->addWholeNumber(tr("Cut backoff"), "backoff", "backoff", &Config::CutBackoffSeconds,
                    tr("cut backoff"),
                    tr("Seconds taken off the detected point so the cut lands just before the "
                       "stream starts."));

  s = section(tr("Intro video"), tr("Splice a video of your own onto the front of every VOD. It "
                                    "must have an audio track."));
  s->addFlag(tr("Intro"), "introEnabled", tr("Add an intro video to the start of each VOD"),
             "intro", &Config::IntroEnabled, QString());
  s->addPath(tr("Intro file"), "intro", "introFile", &Config::IntroFile, Kind::File, dialogs_,
             tr("The video to put in front. Only needed while the intro is on."));
  connect(s->addButton("prepareIntroButton", tr("Prepare intro"), Importance::Normal,
                       tr("Re-encode the intro to match the latest VOD. Do this once after "
                          "picking a new intro file.")),
          &QPushButton::clicked, &controller_, &AppController::prepareIntro);

  s = section(tr("Folders"), tr("Where finished videos land and where downloads happen. The "
                                "defaults work; change them to use another drive."));
  s->addPath(tr("Output folder"), "outputDir", "outputDir", &Config::OutputDir, Kind::Folder,
             dialogs_,
             tr("Finished videos are written here. Point your upload tool's watch folder at it."));
  s->addPath(tr("Work folder"), "workDir", "workDir", &Config::WorkDir, Kind::Folder, dialogs_,
             tr("Scratch space for downloads. Needs room for a full VOD, often 5 to 15 GB."));

  s = section(tr("Keeping files"), tr("Finished videos stay in the output folder until you delete "
                                      "them, unless you set a limit here."));
  s->addWholeNumber(tr("Keep finished videos for"), "keepDays", "keepDays", &Config::KeepFinalDays,
                    tr("keep finished days"),
                    tr("Days. 0 keeps them forever. Older files are offered for deletion on the "
                       "Cleanup tab in dev mode."));

  s = section(tr("YouTube uploads"), tr("Upload every finished video to your YouTube channel as a "
                                        "private video. Leave this off to upload by hand."));
  s->addFlag(tr("Uploads"), "autoUpload", tr("Upload finished videos to YouTube automatically"),
             "uploads", &Config::AutoUpload, QString());
  s->addText(tr("Client ID"), "ytClientID", "youtubeClientId", &Config::YouTubeClientID,
             tr("From your Google Cloud OAuth client. See the help page for how to get one."));
  s->addText(tr("Client secret"), "ytSecret", "youtubeClientSecret", &Config::YouTubeClientSecret,
             tr("From the same OAuth client. Stored in your user configuration folder."))
      ->setEchoMode(QLineEdit::Password);
  connect(s->addButton("connectYouTubeButton", tr("Connect YouTube"), Importance::Normal,
                       tr("Sign in once in your browser so Vantrel may upload to your channel.")),
          &QPushButton::clicked, &controller_, &AppController::connectYouTube);

  s = section(tr("Advanced"), tr("Tool locations and the step-by-step mode. Most people never "
                                 "need to change these."));
  const QString toolHint =
      tr("Leave as-is when the bundled copy or the one on PATH should be used.");
  s->addText(tr("yt-dlp path"), "ytdlp", "ytdlp", &Config::YtdlpPath, toolHint);
  s->addText(tr("ffmpeg path"), "ffmpeg", "ffmpeg", &Config::FfmpegPath, toolHint);
  s->addText(tr("ffprobe path"), "ffprobe", "ffprobe", &Config::FfprobePath, toolHint);
  s->addFlag(tr("Dev mode"), "devMode",
             tr("Run step by step: approve each cut, keep intermediate files"), "",
             &Config::DevMode,
             tr("Adds the Approve and Cleanup tabs: each cut waits for your approval and scratch "
                "files are kept until you delete them."));

  s = section(tr("Start over"), tr("Both ask for confirmation first."));
  connect(s->addButton("resetSettingsButton", tr("Reset settings"), Importance::Danger,
                       tr("Put every setting back to its default.")),
          &QPushButton::clicked, this, &SettingsPane::resetSettings);
  connect(s->addButton("resetArchiveButton", tr("Reset archive"), Importance::Danger,
                       tr("Forget every VOD Vantrel has handled and catalog the channel again, "
                          "as on a fresh install.")),
          &QPushButton::clicked, this, &SettingsPane::resetArchive);
}

void SettingsPane::fill(const Config& cfg) {
  filling_ = true;
  for (SettingsSection* section : sections_) {
    section->fill(cfg);
  }
  filling_ = false;
}

void SettingsPane::setStatus(const QString& text, Importance importance) {
  status_->setText(text);
  setImportance(status_, importance);
}

void SettingsPane::onEdited() {
  if (!filling_) {
    setStatus(tr("Not saved: press Enter or click elsewhere to save"), Importance::Danger);
  }
}

void SettingsPane::onSaveRequested() {
  if (!filling_) {
    save();
  }
}

QString SettingsPane::valueOf(const QString& field) const {
  for (SettingsSection* section : sections_) {
    if (QLineEdit* entry = section->entryFor(field)) {
      return entry->text();
    }
  }
  return QString();
}

void SettingsPane::setValue(const QString& field, const QString& text) {
  for (SettingsSection* section : sections_) {
    if (QLineEdit* entry = section->entryFor(field)) {
      entry->setText(text.trimmed());
      return;
    }
  }
}

void SettingsPane::setFeature(const QString& feature, bool on) {
  for (SettingsSection* section : sections_) {
    if (QCheckBox* flag = section->flagFor(feature)) {
      flag->setChecked(on);
      return;
    }
  }
}

void SettingsPane::setIntroFile(const QString& path) {
  setValue(QStringLiteral("introFile"), path);
}

void SettingsPane::save(const std::function<void()>& done) {
  Config cfg = controller_.settings();
  std::optional<Error> err;
  for (SettingsSection* section : sections_) {
    section->collect(cfg, err);
  }
  if (err) {
    setStatus(tr("Not saved: %1").arg(qs(err->text())), Importance::Danger);
    return;
  }
  auto saved = controller_.saveSettings(cfg);
  if (!saved) {
    setStatus(tr("Not saved: %1").arg(qs(saved.error().text())), Importance::Danger);
    return;
  }
  const Config& previous = saved->previous;
  setStatus(tr("Saved"), Importance::Success);
  if (saved->folderError) {
    setStatus(
        tr("Saved, but a folder could not be created: %1").arg(qs(saved->folderError->text())),
        Importance::Warning);
  }
  if (cfg.DevMode != previous.DevMode) {
    emit devModeChanged(cfg.DevMode);
  }
  if (cfg.Channel != previous.Channel && !cfg.Channel.empty() && !restoring_) {
    confirmChannel(previous.Channel, qs(cfg.Channel), done);
    return;
  }
  if (done) {
    done();
  }
}

void SettingsPane::confirmChannel(const std::string& previous, const QString& channel,
                                  const std::function<void()>& done) {
  setStatus(tr("Checking channel %1...").arg(channel), Importance::Normal);
  checks_.push_back({channel, previous, done});
  controller_.checkChannel(channel);
}

std::optional<SettingsPane::PendingCheck> SettingsPane::takeCheck(const QString& channel) {
  for (auto it = checks_.begin(); it != checks_.end(); ++it) {
    if (it->channel == channel) {
      PendingCheck check = std::move(*it);
      checks_.erase(it);
      return check;
    }
  }
  return std::nullopt;
}

void SettingsPane::onChannelChecked(const QString& channel, bool cataloged) {
  auto check = takeCheck(channel);
  if (!check) {
    return;
  }
  setStatus(tr("Saved"), Importance::Success);
  if (!cataloged) {
    askToCatalog(check->previous, channel, check->done);
  } else if (check->done) {
    check->done();
  }
}

void SettingsPane::onChannelCheckFailed(const QString& channel, const QString& error) {
  auto check = takeCheck(channel);
  if (!check) {
    return;
  }
  dialogs_.error(window(), error);
  restoreChannel(check->previous);
}

void SettingsPane::askToCatalog(const std::string& previous, const QString& channel,
                                const std::function<void()>& done) {
  if (!dialogs_.confirm(window(), tr("Confirm channel"),
                        tr("Use Twitch channel %1?\n\nVantrel will catalog its existing VODs now "
                           "(all but the newest three are marked as done) and download anything "
                           "newer on every run.")
                            .arg(qs(quoted(channel.toStdString()))))) {
    restoreChannel(previous);
    return;
  }
  emit catalogRequested();
  if (done) {
    done();
  }
}

void SettingsPane::restoreChannel(const std::string& previous) {
  restoring_ = true;
  setValue(QStringLiteral("channel"), qs(previous));
  save();
  restoring_ = false;
}

void SettingsPane::resetSettings() {
  if (!dialogs_.confirm(window(), tr("Reset settings"),
                        tr("Put every setting back to its default? Your current settings are "
                           "overwritten."))) {
    return;
  }
  auto defaults = controller_.resetSettings();
  if (!defaults) {
    dialogs_.error(window(), qs(defaults.error().text()));
    return;
  }
  fill(*defaults);
  setStatus(tr("Saved"), Importance::Success);
  emit devModeChanged(defaults->DevMode);
}

void SettingsPane::resetArchive() {
  if (!dialogs_.confirm(window(), tr("Reset archive"),
                        tr("Delete the download archive? Vantrel will catalog the channel again "
                           "on the next run and process only its newest VODs, as on a fresh "
                           "install."))) {
    return;
  }
  if (auto reset = controller_.resetArchive(); !reset) {
    dialogs_.error(window(), qs(reset.error().text()));
    return;
  }
  dialogs_.information(window(), tr("Archive reset"), tr("The download archive was deleted."));
}

}  // namespace vantrel
