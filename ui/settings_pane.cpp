#include <QDesktopServices>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/text.h"
#include "media/intro.h"
#include "ui/qt_text.h"
#include "ui/settings_form.h"
#include "ui/theme.h"
#include "ui/ui.h"
#include "vods/bookkeeping.h"
#include "vods/channel.h"
#include "youtube/youtube_client.h"

namespace vantrel {

namespace {

QLabel* hintLabel(const QString& text) {
  auto* hint = new QLabel(text);
  hint->setWordWrap(true);
  QFont font = hint->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  hint->setFont(font);
  hint->setForegroundRole(QPalette::PlaceholderText);
  return hint;
}

}  // namespace

std::tuple<QString, QWidget*, QString> UI::item(const QString& label, QWidget* control,
                                                const QString& hint) {
  return {label, control, hint};
}

QWidget* UI::section(const QString& title, const QString& blurb,
                     const std::vector<std::tuple<QString, QWidget*, QString>>& rows) {
  auto* box = new QWidget();
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 4, 0, 4);
  auto* heading = new QLabel(title);
  QFont font = heading->font();
  font.setBold(true);
  font.setPointSizeF(subHeadingText);
  heading->setFont(font);
  layout->addWidget(heading);
  auto* about = new QLabel(blurb);
  about->setWordWrap(true);
  layout->addWidget(about);
  // A grid rather than a form layout: it gives wrapped hints the height they need.
  auto* formLayout = new QGridLayout();
  formLayout->setHorizontalSpacing(16);
  formLayout->setVerticalSpacing(10);
  formLayout->setColumnStretch(1, 1);
  for (const auto& [label, control, hint] : rows) {
    auto* cell = new QWidget();
    auto* cellLayout = new QVBoxLayout(cell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    cellLayout->setSpacing(2);
    cellLayout->addWidget(control);
    if (!hint.isEmpty()) {
      cellLayout->addWidget(hintLabel(hint));
    }
    auto* name = new QLabel(label);
    name->setMinimumWidth(150);
    const int row = formLayout->rowCount();
    formLayout->addWidget(name, row, 0, Qt::AlignTop | Qt::AlignLeft);
    formLayout->addWidget(cell, row, 1);
  }
  layout->addLayout(formLayout);
  layout->addWidget(separatorLine());
  return box;
}

namespace {
QWidget* withPicker(QWidget* parentWindow, QLineEdit* entry, const std::function<void()>& onPick,
                    const std::function<QString()>& pick) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(entry, 1);
  auto* browse = new QPushButton(themeIcon(QStringLiteral("folderOpen")), QString());
  browse->setObjectName(entry->objectName() + QStringLiteral("Browse"));
  browse->setToolTip(QStringLiteral("Browse"));
  QObject::connect(browse, &QPushButton::clicked, parentWindow, [entry, onPick, pick] {
    const QString chosen = pick();
    if (chosen.isEmpty()) {
      return;
    }
    entry->setText(chosen);
    if (onPick) {
      onPick();
    }
  });
  layout->addWidget(browse);
  return row;
}
}  // namespace

QWidget* UI::withFilePicker(QLineEdit* entry, const std::function<void()>& onPick) {
  return withPicker(window, entry, onPick, [this] {
    return dialogs->openFile(window, QStringLiteral("Choose a file"), QString());
  });
}

QWidget* UI::withDirPicker(QLineEdit* entry, const std::function<void()>& onPick) {
  return withPicker(window, entry, onPick, [this] {
    return dialogs->openFolder(window, QStringLiteral("Choose a folder"));
  });
}

QWidget* UI::buildSettingsPane() {
  form = newSettingsForm([this] { saveSettings(); });
  form->fill(store->Get());
  form->setStatus(QStringLiteral("Saved"), Importance::Success);
  const auto save = [this] { saveSettings(); };
  auto button = [this](const char* name, const QString& text, Importance importance,
                       std::function<void()> action) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    setImportance(b, importance);
    QObject::connect(b, &QPushButton::clicked, window, std::move(action));
    auto* holder = new QWidget();
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(b);
    layout->addStretch(1);
    return holder;
  };
  const QString toolHint =
      QStringLiteral("Leave as-is when the bundled copy or the one on PATH should be used.");

  auto* sections = new QWidget();
  auto* list = new QVBoxLayout(sections);
  list->addWidget(section(
      QStringLiteral("Channel and schedule"),
      QStringLiteral("Which Twitch channel to watch and when the daily check runs."),
      {item(QStringLiteral("Channel"), form->channel,
            QStringLiteral("The channel name as it appears in the Twitch URL.")),
       item(QStringLiteral("Daily run time"), form->runTime,
            QStringLiteral("12-hour clock, for example 8:00 AM. Pick a time the stream is normally "
                           "over.")),
       item(QStringLiteral("Close button"), form->quitOnClose,
            QStringLiteral("Off: closing the window hides Vantrel in the tray and the daily run "
                           "still happens. On: closing the window quits, and nothing runs until "
                           "you open it again."))}));
  list->addWidget(section(
      QStringLiteral("Cut the starting-soon screen"),
      QStringLiteral("Find where the real stream starts and drop everything before it. The three "
                     "numbers only apply while the cut is on."),
      {item(QStringLiteral("Cut"), form->cutEnabled, QString()),
       item(QStringLiteral("Scan window"), form->scanWindow,
            QStringLiteral("Minutes from the start of the VOD to look for the stream starting.")),
       item(QStringLiteral("Scene threshold"), form->threshold,
            QStringLiteral("Between 0 and 1. How much of the picture must change to count as the "
                           "start. Raise it if the cut fires too early, lower it if it never "
                           "fires.")),
       item(QStringLiteral("Cut backoff"), form->backoff,
            QStringLiteral("Seconds taken off the detected point so the cut lands just before the "
                           "stream starts."))}));
  list->addWidget(section(
      QStringLiteral("Intro video"),
      QStringLiteral("Splice a video of your own onto the front of every VOD. It must have an "
                     "audio track."),
      {item(QStringLiteral("Intro"), form->introEnabled, QString()),
       item(QStringLiteral("Intro file"), withFilePicker(form->intro, save),
            QStringLiteral("The video to put in front. Only needed while the intro is on.")),
       item(QString(),
            button("prepareIntroButton", QStringLiteral("Prepare intro"), Importance::Normal,
                   [this] { onPrepareIntro(); }),
            QStringLiteral("Re-encode the intro to match the latest VOD. Do this once after "
                           "picking a new intro file."))}));
  list->addWidget(section(
      QStringLiteral("Folders"),
      QStringLiteral("Where finished videos land and where downloads happen. The defaults work; "
                     "change them to use another drive."),
      {item(QStringLiteral("Output folder"), withDirPicker(form->outputDir, save),
            QStringLiteral("Finished videos are written here. Point your upload tool's watch "
                           "folder at it.")),
       item(QStringLiteral("Work folder"), withDirPicker(form->workDir, save),
            QStringLiteral("Scratch space for downloads. Needs room for a full VOD, often 5 to 15 "
                           "GB."))}));
  list->addWidget(section(
      QStringLiteral("Keeping files"),
      QStringLiteral("Finished videos stay in the output folder until you delete them, unless you "
                     "set a limit here."),
      {item(QStringLiteral("Keep finished videos for"), form->keepDays,
            QStringLiteral("Days. 0 keeps them forever. Older files are offered for deletion on "
                           "the Cleanup tab in dev mode."))}));
  list->addWidget(section(
      QStringLiteral("YouTube uploads"),
      QStringLiteral("Upload every finished video to your YouTube channel as a private video. "
                     "Leave this off to upload by hand."),
      {item(QStringLiteral("Uploads"), form->autoUpload, QString()),
       item(QStringLiteral("Client ID"), form->ytClientID,
            QStringLiteral("From your Google Cloud OAuth client. See the help page for how to get "
                           "one.")),
       item(QStringLiteral("Client secret"), form->ytSecret,
            QStringLiteral("From the same OAuth client. Stored in your user configuration "
                           "folder.")),
       item(QString(),
            button("connectYouTubeButton", QStringLiteral("Connect YouTube"), Importance::Normal,
                   [this] { onConnectYouTube(); }),
            QStringLiteral("Sign in once in your browser so Vantrel may upload to your "
                           "channel."))}));
  list->addWidget(section(
      QStringLiteral("Advanced"),
      QStringLiteral("Tool locations and the step-by-step mode. Most people never need to change "
                     "these."),
      {item(QStringLiteral("yt-dlp path"), form->ytdlp, toolHint),
       item(QStringLiteral("ffmpeg path"), form->ffmpeg, toolHint),
       item(QStringLiteral("ffprobe path"), form->ffprobe, toolHint),
       item(QStringLiteral("Dev mode"), form->devMode,
            QStringLiteral("Adds the Approve and Cleanup tabs: each cut waits for your approval "
                           "and scratch files are kept until you delete them."))}));
  list->addWidget(section(
      QStringLiteral("Start over"), QStringLiteral("Both ask for confirmation first."),
      {item(QString(),
            button("resetSettingsButton", QStringLiteral("Reset settings"), Importance::Danger,
                   [this] { onResetSettings(); }),
            QStringLiteral("Put every setting back to its default.")),
       item(QString(),
            button("resetArchiveButton", QStringLiteral("Reset archive"), Importance::Danger,
                   [this] { onResetArchive(); }),
            QStringLiteral("Forget every VOD Vantrel has handled and catalog the channel again, "
                           "as on a fresh install."))}));
  list->addStretch(1);

  QWidget* scroll = verticalScroll(sections);

  auto* pane = new QWidget();
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* top =
      new QLabel(QStringLiteral("There is no Save button: checkboxes save as they change, "
                                "and text saves when you press Enter or move on."));
  top->setWordWrap(true);
  layout->addWidget(top);
  layout->addWidget(scroll, 1);
  layout->addWidget(separatorLine());
  layout->addWidget(form->status);
  return padded(pane);
}

void UI::saveSettings(const std::function<void()>& done) {
  const Config stored = store->Get();
  auto [cfg, err] = form->collect(stored);
  if (err) {
    form->setStatus(QStringLiteral("Not saved: ") + qs(err->text()), Importance::Danger);
    return;
  }
  if (auto saved = cfg.Save(pathFromUtf8(cfgPath.toStdString())); !saved) {
    form->setStatus(QStringLiteral("Not saved: ") + qs(saved.error().text()), Importance::Danger);
    return;
  }
  const Config previous = store->Get();
  store->Set(cfg);
  form->setStatus(QStringLiteral("Saved"), Importance::Success);
  if (auto made = EnsureFolders(cfg); !made) {
    form->setStatus(
        QStringLiteral("Saved, but a folder could not be created: ") + qs(made.error().text()),
        Importance::Warning);
  }
  if (cfg.DevMode != previous.DevMode) {
    applyDevMode(cfg.DevMode);
  }
  if (cfg.IntroFile != previous.IntroFile) {
    if (auto dropped = dropPreparedIntro(previous); !dropped) {
      logger->Logf("{}", dropped.error());
    }
  }
  if (cfg.Channel != previous.Channel && !cfg.Channel.empty() && !form->restoring) {
    confirmChannel(previous.Channel, cfg, done);
    return;
  }
  if (done) {
    done();
  }
}

void UI::confirmChannel(const std::string& previous, const Config& cfg,
                        const std::function<void()>& done) {
  form->setStatus(QStringLiteral("Checking channel %1...").arg(qs(cfg.Channel)),
                  Importance::Normal);
  runTask([this, previous, cfg, done, c = ctx, log = logger] {
    auto found = LookupChannel(c, cfg, log->logFunc());
    post([this, previous, cfg, done, found] {
      if (!found) {
        dialogs->error(window, qs(found.error().text()));
        restoreChannel(previous);
        return;
      }
      form->setStatus(QStringLiteral("Saved"), Importance::Success);
      if (!IsChannelScanned(cfg.Channel)) {
        askToCatalog(previous, cfg.Channel, done);
      } else if (done) {
        done();
      }
    });
  });
}

void UI::askToCatalog(const std::string& previous, const std::string& channel,
                      const std::function<void()>& done) {
  if (!dialogs->confirm(
          window, QStringLiteral("Confirm channel"),
          QStringLiteral("Use Twitch channel %1?\n\nVantrel will catalog its existing "
                         "VODs now (all but the newest three are marked as done) "
                         "and download anything newer on every run.")
              .arg(qs(quoted(channel))))) {
    restoreChannel(previous);
    return;
  }
  startCatalog();
  if (done) {
    done();
  }
}

void UI::restoreChannel(const std::string& previous) {
  form->restoring = true;
  form->channel->setText(qs(previous));
  saveSettings();
  form->restoring = false;
}

void UI::onPrepareIntro() {
  const Config cfg = store->Get();
  runTask([this, cfg, c = ctx, log = logger] {
    auto r = PrepareIntro(c, cfg, log->logFunc());
    post([this, r] {
      if (!r) {
        dialogs->error(window, qs(r.error().text()));
      } else {
        dialogs->information(window, QStringLiteral("Intro ready"),
                             QStringLiteral("The intro was re-encoded to match the latest VOD."));
      }
    });
  });
}

void UI::onConnectYouTube() {
  const Config cfg = store->Get();
  runTask([this, cfg, c = ctx, make = newYouTubeClient, open = openURL] {
    auto [limited, release] = Context::withTimeout(c, std::chrono::minutes(5));
    auto client = make(cfg);
    // The browser is opened from the UI thread; this task waits for its answer.
    const URLOpener opener = [this, open](const std::string& link) -> Result<void> {
      const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
      if (!url.isValid()) {
        return Unexpected(errorf("parse {}: {}", quoted(link), url.errorString().toStdString()));
      }
      bool opened = false;
      QMetaObject::invokeMethod(
          window, [&] { opened = open(url); }, Qt::BlockingQueuedConnection);
      if (!opened) {
        return Unexpected(Error("the browser could not be opened"));
      }
      return {};
    };
    auto r = client->Authorize(limited, opener);
    post([this, r] {
      if (!r) {
        dialogs->error(window, qs(r.error().text()));
      } else {
        dialogs->information(window, QStringLiteral("YouTube connected"),
                             QStringLiteral("Vantrel can now upload finished videos to your "
                                            "channel."));
      }
    });
    release();
  });
}

void UI::onResetSettings() {
  if (!dialogs->confirm(window, QStringLiteral("Reset settings"),
                        QStringLiteral("Put every setting back to its default? Your current "
                                       "settings are overwritten."))) {
    return;
  }
  const Config defaults = DefaultConfig();
  if (auto saved = defaults.Save(pathFromUtf8(cfgPath.toStdString())); !saved) {
    dialogs->error(window, qs(saved.error().text()));
    return;
  }
  store->Set(defaults);
  form->fill(defaults);
  form->setStatus(QStringLiteral("Saved"), Importance::Success);
  applyDevMode(defaults.DevMode);
  refreshStatus();
}

void UI::onResetArchive() {
  if (!dialogs->confirm(window, QStringLiteral("Reset archive"),
                        QStringLiteral("Delete the download archive? Vantrel will catalog the "
                                       "channel again on the next run and process only its "
                                       "newest VODs, as on a fresh install."))) {
    return;
  }
  if (auto r = pipe->ResetArchive(); !r) {
    dialogs->error(window, qs(r.error().text()));
    return;
  }
  dialogs->information(window, QStringLiteral("Archive reset"),
                       QStringLiteral("The download archive was deleted."));
}

}  // namespace vantrel
