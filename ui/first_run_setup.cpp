#include "ui/first_run_setup.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

#include "app/settings_table.h"
#include "controller/qt_text.h"
#include "controller/settings_keeper.h"
#include "ui/dialogs.h"
#include "ui/path_picker.h"
#include "ui/settings_pane.h"
#include "ui/setup_dialog.h"

namespace vantrel {

FirstRunSetup::FirstRunSetup(SettingsKeeper& keeper, SettingsPane& settings, Dialogs& dialogs,
                             QWidget* window)
    : QObject(window), keeper_(keeper), settings_(settings), dialogs_(dialogs), window_(window) {}

void FirstRunSetup::firstRun() {
  const Config cfg = keeper_.settings();
  if (cfg.channel.empty()) {
    askChannel();
  } else if (!cfg.setupDone) {
    askCut();
  }
}

void FirstRunSetup::askChannel() {
  auto* dialog = new SetupDialog(
      "welcomeDialog", tr("Welcome to Vantrel"),
      tr("Which Twitch channel should Vantrel watch? Enter the name as it appears in the "
         "channel's URL. Everything else has a working default."),
      window_);
  auto* entry = new QLineEdit();
  entry->setObjectName(QStringLiteral("welcomeChannel"));
  entry->setPlaceholderText(tr("channel name"));
  dialog->addControl(entry);
  // The dialog stays while the channel is checked, so that the user sees what is happening.
  connect(dialog->addButton("saveAndContinue", tr("Save and continue"), Importance::high, false),
          &QPushButton::clicked, this, [this, dialog, entry] {
            entry->setText(qs(normalizeChannel(entry->text().toStdString())));
            settings_.setValue(SettingsPane::fieldOf(&Config::channel), entry->text());
            if (settings_.save([this] { askCut(); }) != SettingsPane::Saved::checking) {
              dialog->close();
              return;
            }
            dialog->showBusy(tr("Checking channel…"));
            connect(&settings_, &SettingsPane::checkEnded, dialog, &QDialog::close,
                    Qt::SingleShotConnection);
          });
  dialog->addButton("notNow", tr("Not now"), Importance::normal);
  dialog->open();
}

void FirstRunSetup::askCut() {
  if (keeper_.settings().setupDone) {
    return;
  }
  const bool cut = dialogs_.confirm(
      window_, tr("Cut the starting-soon screen?"),
      tr("Should Vantrel cut the starting-soon screen off the front of each VOD?\n\nIt looks for "
         "the moment the picture changes from the waiting screen to the stream and drops "
         "everything before it. You can change this any time in Settings."),
      tr("Yes, cut it"), tr("No, keep the whole VOD"));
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
  settings_.setFeature(qs(featureIntro.name), intro);
  if (intro) {
    const QString file = dialogs_.openFile(window_, tr("Choose your intro video"), {});
    if (!file.isEmpty()) {
      settings_.setIntroFile(file);
    }
  }
  finishSetup();
}

void FirstRunSetup::finishSetup() {
  keeper_.markSetupDone();
  settings_.save();
}

void FirstRunSetup::ensureReady(const std::function<void()>& then) {
  const auto problems = keeper_.problems();
  if (!problems.empty()) {
    showStep(problems.front(), then);
  } else if (then) {
    then();
  }
}

QWidget* FirstRunSetup::controlFor(const QString& field, QLineEdit* entry) {
  const auto row = std::find_if(settingRows.begin(), settingRows.end(), [&](const Setting& r) {
    return r.field != nullptr && field == QLatin1String(r.field);
  });
  const Control control = row != settingRows.end() ? row->control : Control::text;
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

void FirstRunSetup::showStep(const Problem& problem, const std::function<void()>& then) {
  auto* dialog =
      new SetupDialog("setupStepDialog", tr("Before Vantrel can run"), qs(problem.text), window_);
  const QString field = qs(problem.field.name);
  auto* entry = new QLineEdit(settings_.valueOf(field));
  entry->setObjectName(QStringLiteral("setupValue"));
  dialog->addControl(controlFor(field, entry));
  connect(dialog->addButton("saveAndContinue", tr("Save and continue"), Importance::high),
          &QPushButton::clicked, this, [this, field, then, entry = QPointer<QLineEdit>(entry)] {
            settings_.setValue(field, entry ? entry->text() : QString());
            settings_.save([this, then] { ensureReady(then); });
          });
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
