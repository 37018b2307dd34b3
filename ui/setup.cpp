/*
 * Asks for what is needed before a run, in two flows that put answers in the settings form and
 * then save. firstRun() starts a chain of channel, cut, intro and finish. ensureReady() is a loop
 * instead: it shows a dialog for the first problem of the stored settings, saves the answer and
 * checks again, until none is left and the caller's `then` can run. Dialogs with an entry open
 * without blocking, so whatever follows them sits in their button handlers.
 */
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt_text.h"
#include "ui/settings_form.h"
#include "ui/theme.h"
#include "ui/ui.h"

namespace vantrel {

namespace {

// A dialog of the setup questions: a text, a control, and buttons of its own.
struct SetupDialog {
  QDialog* dialog;
  QVBoxLayout* body;
  QHBoxLayout* buttons;
};

// Builds the frame without showing it; the caller fills `body`, adds buttons and opens it. Closing
// deletes the dialog and both layouts, so the returned pointers are good only until then.
SetupDialog makeSetupDialog(QWidget* parent, const char* name, const QString& title,
                            const QString& text) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QString::fromLatin1(name));
  dialog->setWindowTitle(title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFixedWidth(560);
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("setupText"));
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* body = new QVBoxLayout();
  layout->addLayout(body);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  return {dialog, body, buttons};
}

QPushButton* addButton(SetupDialog& d, const char* name, const QString& text, Importance importance,
                       std::function<void()> action) {
  auto* b = new QPushButton(text);
  b->setObjectName(QString::fromLatin1(name));
  setImportance(b, importance);
  // Closing comes first, so a dialog opened by the action does not stack on this one. Deletion on
  // close waits for the event loop, so the action can still read the entry.
  QObject::connect(b, &QPushButton::clicked, d.dialog, [dialog = d.dialog, action] {
    dialog->close();
    action();
  });
  d.buttons->addWidget(b);
  return b;
}

}  // namespace

// Without a channel, askChannel() leads on to the other questions after its save; with a channel
// but unfinished setup, they start at askCut().
void UI::firstRun() {
  const Config cfg = store->Get();
  if (cfg.Channel.empty()) {
    askChannel();
  } else if (!cfg.SetupDone) {
    askCut();
  }
}

void UI::askChannel() {
  SetupDialog d = makeSetupDialog(
      window, "welcomeDialog", QStringLiteral("Welcome to Vantrel"),
      QStringLiteral("Which Twitch channel should Vantrel watch? Enter the name as it appears in "
                     "the channel's URL. Everything else has a working default."));
  auto* entry = new QLineEdit();
  entry->setObjectName(QStringLiteral("welcomeChannel"));
  entry->setPlaceholderText(QStringLiteral("channel name"));
  d.body->addWidget(entry);
  // The guarded pointer turns null if the entry is destroyed, and an empty name is then set.
  addButton(d, "saveAndContinue", QStringLiteral("Save and continue"), Importance::High,
            [this, text = QPointer<QLineEdit>(entry)] {
              form->setValue(QStringLiteral("channel"), text ? text->text() : QString());
              saveSettings([this] { askCut(); });
            });
  addButton(d, "notNow", QStringLiteral("Not now"), Importance::Normal, [] {});
  setupDialog = d.dialog;
  d.dialog->open();
}

void UI::askCut() {
  // Checked here too because askChannel() also leads here: a user who finished setup but has no
  // channel stored is asked for the channel alone.
  if (store->Get().SetupDone) {
    return;
  }
  const bool cut = dialogs->confirm(
      window, QStringLiteral("Cut the starting-soon screen?"),
      QStringLiteral("Should Vantrel cut the starting-soon screen off the front of each VOD?\n\nIt "
                     "looks for the moment the picture changes from the waiting screen to the "
                     "stream and drops everything before it. You can change this any time in "
                     "Settings."),
      QStringLiteral("Yes, cut it"), QStringLiteral("No, keep the whole VOD"));
  form->cutEnabled->setChecked(cut);
  askIntro();
}

void UI::askIntro() {
  const bool intro = dialogs->confirm(
      window, QStringLiteral("Add an intro video?"),
      QStringLiteral("Should Vantrel put an intro video of your own on the front of each "
                     "VOD?\n\nYou will be asked to pick the video file next. It must have an audio "
                     "track. You can change this any time in Settings."),
      QStringLiteral("Yes, add an intro"), QStringLiteral("No intro"));
  form->introEnabled->setChecked(intro);
  if (intro) {
    const QString file = dialogs->openFile(window, QStringLiteral("Choose your intro video"), {});
    // An empty path leaves the form's earlier intro file in place.
    if (!file.isEmpty()) {
      form->intro->setText(file);
    }
  }
  finishSetup();
}

void UI::finishSetup() {
  Config cfg = store->Get();
  // The answers were set in the form, but this flag was not, so it goes straight into the store.
  cfg.SetupDone = true;
  store->Set(cfg);
  saveSettings();
}

void UI::ensureReady(const std::function<void()>& then) {
  const auto problems = store->Get().Problems();
  // With two problems, the first step saves and comes back here, the second does the same, and the
  // third check finds none and runs `then`, which may be empty.
  if (!problems.empty()) {
    showSetupStep(problems.front(), then);
  } else if (then) {
    then();
  }
}

// Returns the widget to lay out: what the picker helper makes of the entry for a path, else the
// entry itself. The caller still reads the text from `entry`.
QWidget* UI::setupControl(const QString& field, QLineEdit* entry) {
  if (field == QStringLiteral("ytdlp") || field == QStringLiteral("ffmpeg") ||
      field == QStringLiteral("ffprobe") || field == QStringLiteral("introFile")) {
    return withFilePicker(entry, nullptr);
  }
  if (field == QStringLiteral("outputDir") || field == QStringLiteral("workDir")) {
    return withDirPicker(entry, nullptr);
  }
  if (field == QStringLiteral("youtubeClientSecret")) {
    entry->setEchoMode(QLineEdit::Password);
  }
  return entry;
}

void UI::showSetupStep(const Problem& problem, const std::function<void()>& then) {
  SetupDialog d = makeSetupDialog(window, "setupStepDialog",
                                  QStringLiteral("Before Vantrel can run"), qs(problem.Text));
  const QString field = qs(problem.Field.name);
  // Starts from the form's value, so that a wrong setting can be corrected instead of typed anew.
  auto* entry = new QLineEdit(form->valueOf(field));
  entry->setObjectName(QStringLiteral("setupValue"));
  d.body->addWidget(setupControl(field, entry));
  addButton(d, "saveAndContinue", QStringLiteral("Save and continue"), Importance::High,
            [this, field, then, text = QPointer<QLineEdit>(entry)] {
              form->setValue(field, text ? text->text() : QString());
              saveSettings([this, then] { ensureReady(then); });
            });
  // A problem tied to an optional feature can also be settled by switching that feature off.
  if (!problem.Feature.name.empty()) {
    addButton(d, "turnOff", QStringLiteral("Turn off ") + qs(problem.Feature.Label()),
              Importance::Warning, [this, feature = qs(problem.Feature.name), then] {
                form->disable(feature);
                saveSettings([this, then] { ensureReady(then); });
              });
  }
  // Drops `then`: the work that waited for the settings does not start.
  addButton(d, "notNow", QStringLiteral("Not now"), Importance::Normal, [] {});
  setupDialog = d.dialog;
  d.dialog->open();
}

}  // namespace vantrel
