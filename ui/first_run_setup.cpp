/*
 * Leads the user through two chains of dialogs. The first asks for the channel, waits for its
 * check, then puts the cut and intro questions and shows a summary, each step calling the next.
 * The second, ensureReady, shows a dialog for the first problem in the settings and starts over
 * from the save's callback until no problem is left. Answers are written through the settings
 * pane, while the state that decides the next step is read from the controller.
 */
#include "ui/first_run_setup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <memory>

#include "app/settings_table.h"
#include "controller/app_controller.h"
#include "controller/qt_text.h"
#include "ui/dialogs.h"
#include "ui/path_picker.h"
#include "ui/settings_pane.h"
#include "ui/setup_dialog.h"
#include "ui/widgets.h"

namespace vantrel {

namespace {

// Returns a pointer into the table, or null when no row has this field; rows without a field are
// passed over.
const Setting* rowOf(const QString& field) {
  const auto row = std::find_if(settingRows.begin(), settingRows.end(), [&](const Setting& r) {
    return r.field != nullptr && field == QLatin1String(r.field);
  });
  return row != settingRows.end() ? &*row : nullptr;
}

// The result of the lookup is used without a test, so the table must keep a row for the channel.
const Setting& channelRow() {
  return *rowOf(SettingsPane::fieldOf(&Config::channel));
}

// The table's texts are marked for translation in the Settings context.
QString settingsText(const char* text) {
  return text != nullptr ? QCoreApplication::translate("Settings", text) : QString();
}

}  // namespace

FirstRunSetup::FirstRunSetup(AppController& controller, SettingsPane& settings, Dialogs& dialogs,
                             QWidget* window)
    : QObject(window),
      controller_(controller),
      settings_(settings),
      dialogs_(dialogs),
      window_(window) {}

// A setup that stopped after the channel was saved resumes at the cut question; with a channel set
// and the setup done, nothing is shown.
void FirstRunSetup::firstRun() {
  const Config cfg = controller_.settingsKeeper().settings();
  if (cfg.channel.empty()) {
    askChannel({});
  } else if (!cfg.setupDone) {
    askCut();
  }
}

// `typed` fills the field again when a checked channel was not accepted; at the first start it is
// empty.
void FirstRunSetup::askChannel(const QString& typed) {
  auto* dialog = new SetupDialog(
      "welcomeDialog", tr("Welcome to Vantrel"),
      tr("Which Twitch channel should Vantrel watch? Enter the name as it appears in the "
         "channel's URL. Everything else has a working default."),
      window_);
  auto* entry = new QLineEdit(typed);
  entry->setObjectName(QStringLiteral("welcomeChannel"));
  entry->setPlaceholderText(tr("channel name"));
  // The entry is passed twice because here it is both the control shown and the field inside it;
  // showStep may pass a picker around the entry instead.
  dialog->addField(settingsText(channelRow().label), entry, entry, settingsText(channelRow().hint));
  // The dialog stays while the channel is checked, so that the user sees what is happening.
  auto* save =
      dialog->addButton("saveAndContinue", tr("Save and continue"), Importance::high, false);
  save->setDefault(true);
  connect(save, &QPushButton::clicked, this, [this, dialog, entry] { saveChannel(dialog, entry); });
  dialog->addButton("notNow", tr("Not now"), Importance::normal);
  dialog->open();
}

void FirstRunSetup::saveChannel(SetupDialog* dialog, QLineEdit* entry) {
  const std::string name = normalizeChannel(entry->text().toStdString());
  // The user sees the normalized name, and the same form is later compared with the check's
  // answer.
  entry->setText(qs(name));
  if (name.empty()) {
    dialog->showError(tr("Enter the name of your Twitch channel to go on."));
    return;
  }
  if (auto login = requireTwitchLogin(name); !login) {
    dialog->showError(qs(login.error().text()));
    return;
  }
  // Listening before the save: the pane's own handling of the answer comes first.
  auto accepted = std::make_shared<bool>(false);
  QObject* follower = followCheck(dialog, qs(name), accepted);
  settings_.setValue(SettingsPane::fieldOf(&Config::channel), qs(name));
  // The flag is shared because this callback and the follower can both run after this method has
  // returned.
  switch (settings_.save([accepted] { *accepted = true; })) {
    case SettingsPane::Saved::no:
      // With no check to wait for, a follower left behind would react to a later check of the same
      // channel.
      delete follower;
      dialog->showError(tr("The channel was not saved; the Settings tab says why."));
      return;
    case SettingsPane::Saved::yes:
      delete follower;
      dialog->close();
      askCut();
      return;
    case SettingsPane::Saved::checking:
      dialog->showBusy(tr("Checking channel…"));
      // The pane's signal closes the dialog independently of the follower; the connection ends
      // after the first signal, or with the dialog.
      connect(&settings_, &SettingsPane::checkEnded, dialog, &QDialog::close,
              Qt::SingleShotConnection);
      return;
  }
}

QObject* FirstRunSetup::followCheck(SetupDialog* dialog, const QString& channel,
                                    const std::shared_ptr<bool>& accepted) {
  // The follower is the context of all the connections below, so deleting it cuts them together.
  auto* follower = new QObject(this);
  ChannelCheck& check = controller_.channelCheck();
  // The dialog is held by a QPointer because it may be gone when the answer comes.
  const auto ended = [this, dialog = QPointer<SetupDialog>(dialog), follower, &check, channel,
                      accepted](const QString& checked, const QString& warning) {
    // An answer for another channel is ignored and the follower keeps listening: following
    // "alpha", it passes over "beta".
    if (checked != channel) {
      return;
    }
    // deleteLater leaves the follower alive while checkEnded runs, and the questions asked from
    // there run event loops of their own. Disconnecting first keeps a second answer from being
    // handled in the meantime.
    QObject::disconnect(&check, nullptr, follower, nullptr);
    follower->deleteLater();
    if (dialog) {
      dialog->close();
    }
    checkEnded(channel, *accepted, warning);
  };
  // Only a failed lookup brings a warning; after the other two answers the flag alone decides
  // whether to go on or ask again.
  connect(&check, &ChannelCheck::checked, follower,
          [ended](const QString& c, bool) { ended(c, {}); });
  connect(&check, &ChannelCheck::notFound, follower,
          [ended](const QString& c, const QString&) { ended(c, {}); });
  connect(&check, &ChannelCheck::lookupFailed, follower,
          [ended](const QString& c, const QString& error) { ended(c, error); });
  // Quitting cancels the check: nothing more is asked.
  connect(&check, &ChannelCheck::cancelled, follower,
          [&check, follower, channel](const QString& c) {
            if (c == channel) {
              QObject::disconnect(&check, nullptr, follower, nullptr);
              follower->deleteLater();
            }
          });
  return follower;
}

void FirstRunSetup::checkEnded(const QString& channel, bool accepted, const QString& warning) {
  if (!accepted) {
    // Not found, or the user said it is not theirs: the wizard needs a channel to end.
    askChannel(channel);
    return;
  }
  // An empty text is stored too, which clears the warning of an earlier check.
  checkWarning_ = warning;
  askCut();
}

void FirstRunSetup::askCut() {
  // When the setup was done before and only the channel was missing, the chain ends here, without
  // questions or summary.
  if (controller_.settingsKeeper().settings().setupDone) {
    return;
  }
  const bool cut = dialogs_.confirm(
      window_, tr("Cut the starting-soon screen?"),
      tr("Should Vantrel cut the starting-soon screen off the front of each VOD?\n\nIt looks for "
         "the moment the picture changes from the waiting screen to the stream and drops "
         "everything before it. You can change this any time in Settings."),
      tr("Yes, cut it"), tr("No, keep the whole VOD"), Dialogs::Choice::confirm);
  // This answer and the intro's are only handed to the pane here; finishSetup saves them together.
  settings_.setFeature(qs(featureCut.name), cut);
  askIntro();
}

void FirstRunSetup::askIntro() {
  const bool intro = dialogs_.confirm(
      window_, tr("Add an intro video?"),
      tr("Should Vantrel put an intro video of your own on the front of each VOD?\n\nYou will be "
         "asked to pick the video file next. It must have an audio track. You can change this "
         "any time in Settings."),
      tr("Yes, add an intro"), tr("No intro"));
  QString file;
  if (intro) {
    file = dialogs_.openFile(window_, tr("Choose your intro video"), {});
  }
  // Without a file the intro would stop the first run; it stays off until one is picked.
  settings_.setFeature(qs(featureIntro.name), !file.isEmpty());
  // Yes followed by a cancelled picker ends like no: the feature is off and the pane's intro file
  // is not touched.
  if (!file.isEmpty()) {
    settings_.setIntroFile(file);
  }
  finishSetup();
}

// The summary comes after the save because it reads the controller's settings, not the pane's
// fields.
void FirstRunSetup::finishSetup() {
  controller_.settingsKeeper().markSetupDone();
  settings_.save();
  dialogs_.information(window_, tr("Vantrel is set up"), summary());
}

QString FirstRunSetup::summary() const {
  const AppStatus status = controller_.status();
  const Config& cfg = status.settings;
  QString nextRun = tr("not scheduled yet");
  // Paused wins even when a next time is set; a default time_point means that no run is scheduled.
  if (status.paused) {
    nextRun = tr("paused");
  } else if (status.nextRun != WallClock::time_point{}) {
    nextRun = shownDayAndTime(QDateTime::fromSecsSinceEpoch(WallClock::to_time_t(status.nextRun)));
  }
  // All five values go into one arg call, so a path that contains %1 stays as it is; chained calls
  // would replace it.
  QString text =
      tr("Channel: %1\nNext run: %2\nStarting-soon screen: %3\nIntro: %4\nVideos go to: %5")
          .arg(qs(cfg.channel), nextRun, cfg.cutEnabled ? tr("cut off") : tr("kept"),
               cfg.introEnabled ? QDir::toNativeSeparators(qs(cfg.introFile)) : tr("none"),
               QDir::toNativeSeparators(qs(cfg.outputDir)));
  if (!checkWarning_.isEmpty()) {
    text += QStringLiteral("\n\n") +
            tr("Warning: the channel could not be checked, so the next run looks it up "
               "again. What went wrong: %1")
                .arg(checkWarning_);
  }
  return text;
}

// The problems are read afresh on each pass, as one answer may settle or raise others. With two
// independent problems the user sees two dialogs, and `then` runs after the second save. An empty
// `then` is allowed.
void FirstRunSetup::ensureReady(const std::function<void()>& then) {
  const auto problems = controller_.settingsKeeper().problems();
  if (!problems.empty()) {
    showStep(problems.front(), then);
  } else if (then) {
    then();
  }
}

// Whatever control is returned, the value stays in `entry`, which is where showStep reads it. A
// field without a row gets a plain text entry.
QWidget* FirstRunSetup::controlFor(const Setting* row, QLineEdit* entry) {
  const Control control = row != nullptr ? row->control : Control::text;
  if (control == Control::program || control == Control::file) {
    return new PathPicker(entry, PathPicker::Kind::file, dialogs_);
  }
  if (control == Control::folder) {
    return new PathPicker(entry, PathPicker::Kind::folder, dialogs_);
  }
  if (control == Control::secret) {
    entry->setEchoMode(QLineEdit::Password);
  }
  return entry;
}

// The friendlier channel question replaces only the text for a missing channel; another problem
// with the channel keeps its own words.
void FirstRunSetup::showStep(const Problem& problem, const std::function<void()>& then) {
  const QString field = qs(problem.field.name);
  const Setting* row = rowOf(field);
  // A missing channel is asked for as at the first start, not in the checks' words.
  const QString text =
      row == &channelRow() && problem.text == channelRow().missing
          ? tr("Which Twitch channel should Vantrel watch? Enter the name as it appears in the "
               "channel's URL.")
          : qs(problem.text);
  auto* dialog = new SetupDialog("setupStepDialog", tr("Before Vantrel can run"), text, window_);
  auto* entry = new QLineEdit(settings_.valueOf(field));
  entry->setObjectName(QStringLiteral("setupValue"));
  QWidget* control = controlFor(row, entry);
  if (row != nullptr) {
    dialog->addField(settingsText(row->label), control, entry, settingsText(row->hint));
  } else {
    dialog->addControl(control);
  }
  auto* save = dialog->addButton("saveAndContinue", tr("Save and continue"), Importance::high);
  save->setDefault(true);
  // `field` and `then` are captured by copy: the click comes after this method has returned, when
  // the references it was given may be dead.
  connect(save, &QPushButton::clicked, this,
          [this, field, then, entry = QPointer<QLineEdit>(entry)] {
            settings_.setValue(field, entry ? entry->text() : QString());
            settings_.save([this, then] { ensureReady(then); });
          });
  // Only a problem that belongs to a feature can be settled by turning that feature off. Its name
  // is copied because `problem` lies in ensureReady's local list, which is gone by the click.
  if (!problem.feature.name.empty()) {
    connect(dialog->addButton("turnOff", tr("Turn off %1").arg(qs(problem.feature.label())),
                              Importance::warning),
            &QPushButton::clicked, this, [this, feature = qs(problem.feature.name), then] {
              settings_.setFeature(feature, false);
              settings_.save([this, then] { ensureReady(then); });
            });
  }
  dialog->addButton("notNow", tr("Not now"), Importance::normal);
  dialog->open();
}

}  // namespace vantrel
