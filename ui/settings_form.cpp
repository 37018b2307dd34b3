/*
 * Builds the settings controls and moves a Config to and from them: fill() puts one on screen,
 * collect() reads the controls back over a copy of another. newSettingsForm() ties the controls to
 * the caller's save function through an edit callback and a save callback. Both do nothing while
 * the filling flag is set, so fill() can change controls without being taken for the user. The
 * number parsers hand an error along from field to field, so the first failure is the one
 * reported.
 */
#include "ui/settings_form.h"
#include "ui/qt_text.h"

#include <QFocusEvent>

#include <charconv>

#include "app/text.h"

namespace vantrel {

namespace {
std::string trimmed(const QLineEdit* e) {
  return e->text().trimmed().toStdString();
}
}  // namespace

void savingEntry::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // onSave is a plain member that may be unset, and calling an empty std::function throws.
  if (onSave) {
    onSave();
  }
}

// Any change of the text, typed or set by code, runs onEdit; Enter and loss of focus run onSave.
// Both functions must be set, since the connections call them unchecked. The entry is returned
// without a parent, so the caller has to place it in a layout or otherwise own it.
savingEntry* newSavingEntry(const std::function<void()>& onEdit,
                            const std::function<void()>& onSave) {
  auto* entry = new savingEntry();
  entry->onSave = onSave;
  QObject::connect(entry, &QLineEdit::textChanged, entry, [onEdit] { onEdit(); });
  QObject::connect(entry, &QLineEdit::returnPressed, entry, [onSave] { onSave(); });
  return entry;
}

std::unique_ptr<settingsForm> newSettingsForm(const std::function<void()>& save) {
  auto form = std::make_unique<settingsForm>();
  form->status = new QLabel();
  form->status->setObjectName(QStringLiteral("settingsStatus"));
  form->status->setWordWrap(true);
  // The callbacks keep this raw pointer. Moving the returned unique_ptr does not change the form's
  // address, but the form must live as long as its controls can send signals.
  settingsForm* f = form.get();
  const auto onSave = [f, save] {
    if (!f->filling) {
      save();
    }
  };
  const auto onEdit = [f] {
    if (!f->filling) {
      f->setStatus(QStringLiteral("Not saved: press Enter or click elsewhere to save"),
                   Importance::Danger);
    }
  };
  form->build(onEdit, onSave);
  return form;
}

void settingsForm::build(const std::function<void()>& onEdit, const std::function<void()>& onSave) {
  auto entry = [&](const char* name) {
    savingEntry* e = newSavingEntry(onEdit, onSave);
    e->setObjectName(QString::fromLatin1(name));
    return e;
  };
  auto box = [&](const char* name, const QString& label) {
    auto* b = new QCheckBox(label);
    b->setObjectName(QString::fromLatin1(name));
    // toggled is also sent when code changes the box, so disable() leads to a save by itself, and
    // fill() needs the filling flag to prevent one.
    QObject::connect(b, &QCheckBox::toggled, b, [onSave] { onSave(); });
    return b;
  };
  channel = entry("channel");
  runTime = entry("runTime");
  cutEnabled = box("cutEnabled", QStringLiteral("Cut the starting-soon screen"));
  scanWindow = entry("scanWindow");
  threshold = entry("threshold");
  backoff = entry("backoff");
  introEnabled = box("introEnabled", QStringLiteral("Add an intro video to the start of each VOD"));
  intro = entry("intro");
  outputDir = entry("outputDir");
  workDir = entry("workDir");
  ytdlp = entry("ytdlp");
  ffmpeg = entry("ffmpeg");
  ffprobe = entry("ffprobe");
  devMode =
      box("devMode", QStringLiteral("Run step by step: approve each cut, keep intermediate files"));
  quitOnClose = box("quitOnClose", QStringLiteral("Quit Vantrel when the window is closed"));
  keepDays = entry("keepDays");
  autoUpload = box("autoUpload", QStringLiteral("Upload finished videos to YouTube automatically"));
  ytClientID = entry("ytClientID");
  ytSecret = entry("ytSecret");
  // Masks the display; text() still returns what was typed, which collect() depends on.
  ytSecret->setEchoMode(QLineEdit::Password);
}

void settingsForm::fill(const Config& cfg) {
  // Without the flag, the first checkbox to change would call save() while the controls after it
  // still show old values.
  filling = true;
  channel->setText(qs(cfg.Channel));
  runTime->setText(qs(cfg.DailyRunTime));
  cutEnabled->setChecked(cfg.CutEnabled);
  scanWindow->setText(QString::number(cfg.ScanWindowMinutes));
  threshold->setText(qs(decimalText(cfg.SceneThreshold)));
  backoff->setText(QString::number(cfg.CutBackoffSeconds));
  introEnabled->setChecked(cfg.IntroEnabled);
  intro->setText(qs(cfg.IntroFile));
  outputDir->setText(qs(cfg.OutputDir));
  workDir->setText(qs(cfg.WorkDir));
  ytdlp->setText(qs(cfg.YtdlpPath));
  ffmpeg->setText(qs(cfg.FfmpegPath));
  ffprobe->setText(qs(cfg.FfprobePath));
  devMode->setChecked(cfg.DevMode);
  quitOnClose->setChecked(cfg.QuitOnClose);
  keepDays->setText(QString::number(cfg.KeepFinalDays));
  autoUpload->setChecked(cfg.AutoUpload);
  ytClientID->setText(qs(cfg.YouTubeClientID));
  ytSecret->setText(qs(cfg.YouTubeClientSecret));
  filling = false;
}

// Returns the number with `prev` passed through, or 0 with an error; an error already in `prev`
// wins over a new one. The whole trimmed text must be a number that fits: " 42 " gives 42, while
// "12a", an empty text and a value beyond 64 bits fail. Ranges are not checked, so "-5" gives -5.
std::pair<int64_t, std::optional<Error>> parseIntField(std::optional<Error> prev,
                                                       const QString& label, const QString& text) {
  const std::string t = text.trimmed().toStdString();
  std::string_view digits = t;
  // from_chars() accepts a minus sign but no plus, so one leading plus is taken off: "+5" gives 5,
  // and "++5" is still refused below.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  int64_t value = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!digits.empty() && !digits.starts_with('+') && res.ec == std::errc() &&
      res.ptr == digits.data() + digits.size()) {
    return {value, prev};
  }
  if (prev) {
    return {0, prev};
  }
  return {0, errorf("{} must be a whole number", label.toStdString())};
}

// Treats `prev` as parseIntField() does, but leaves it to parseNumber() what counts as a number.
std::pair<double, std::optional<Error>> parseFloatField(std::optional<Error> prev,
                                                        const QString& label, const QString& text) {
  if (auto value = parseNumber(text.trimmed().toStdString())) {
    return {*value, prev};
  }
  if (prev) {
    return {0, prev};
  }
  return {0, errorf("{} must be a number", label.toStdString())};
}

// Starting from `base` keeps settings that have no control here. The Config comes back even with
// an error, holding 0 for a number that did not parse, so check the error before using it.
std::pair<Config, std::optional<Error>> settingsForm::collect(const Config& base) const {
  Config cfg = base;
  cfg.Channel = trimmed(channel);
  cfg.DailyRunTime = trimmed(runTime);
  cfg.CutEnabled = cutEnabled->isChecked();
  cfg.IntroEnabled = introEnabled->isChecked();
  cfg.IntroFile = trimmed(intro);
  cfg.OutputDir = trimmed(outputDir);
  cfg.WorkDir = trimmed(workDir);
  cfg.YtdlpPath = trimmed(ytdlp);
  cfg.FfmpegPath = trimmed(ffmpeg);
  cfg.FfprobePath = trimmed(ffprobe);
  cfg.DevMode = devMode->isChecked();
  cfg.QuitOnClose = quitOnClose->isChecked();
  cfg.AutoUpload = autoUpload->isChecked();
  cfg.YouTubeClientID = trimmed(ytClientID);
  cfg.YouTubeClientSecret = trimmed(ytSecret);
  std::optional<Error> err;
  // The error so far goes into each call and comes back out. If scan window and cut backoff are
  // both unreadable, both become 0 and the message names the scan window.
  std::tie(cfg.ScanWindowMinutes, err) =
      parseIntField(err, QStringLiteral("scan window"), scanWindow->text());
  std::tie(cfg.SceneThreshold, err) =
      parseFloatField(err, QStringLiteral("scene threshold"), threshold->text());
  std::tie(cfg.CutBackoffSeconds, err) =
      parseIntField(err, QStringLiteral("cut backoff"), backoff->text());
  std::tie(cfg.KeepFinalDays, err) =
      parseIntField(err, QStringLiteral("keep finished days"), keepDays->text());
  return {cfg, err};
}

void settingsForm::setStatus(const QString& text, Importance importance) {
  status->setText(text);
  setImportance(status, importance);
}

// Covers text entries, not checkboxes, and returns null for an unknown name. Field names can
// differ from object names: the entry named "intro" is found as "introFile", and "ytClientID" as
// "youtubeClientId".
savingEntry* settingsForm::entryFor(const QString& field) const {
  const std::pair<const char*, savingEntry*> fields[] = {{"channel", channel},
                                                         {"runTime", runTime},
                                                         {"scanWindow", scanWindow},
                                                         {"threshold", threshold},
                                                         {"backoff", backoff},
                                                         {"introFile", intro},
                                                         {"outputDir", outputDir},
                                                         {"workDir", workDir},
                                                         {"ytdlp", ytdlp},
                                                         {"ffmpeg", ffmpeg},
                                                         {"ffprobe", ffprobe},
                                                         {"keepDays", keepDays},
                                                         {"youtubeClientId", ytClientID},
                                                         {"youtubeClientSecret", ytSecret}};
  for (const auto& [name, entry] : fields) {
    if (field == QLatin1String(name)) {
      return entry;
    }
  }
  return nullptr;
}

// An unknown field cannot be told from an empty entry: both give an empty text.
QString settingsForm::valueOf(const QString& field) const {
  const savingEntry* e = entryFor(field);
  return e != nullptr ? e->text() : QString();
}

// A changed text counts as an edit and sets the "Not saved" status; nothing is saved until Enter
// or loss of focus.
void settingsForm::setValue(const QString& field, const QString& text) {
  if (savingEntry* e = entryFor(field)) {
    e->setText(text.trimmed());
  }
}

// Unchecking a box that was on triggers its save. A box already off sends no signal, and an
// unknown feature name is ignored.
void settingsForm::disable(const QString& feature) {
  if (feature == QStringLiteral("cut")) {
    cutEnabled->setChecked(false);
  } else if (feature == QStringLiteral("intro")) {
    introEnabled->setChecked(false);
  } else if (feature == QStringLiteral("uploads")) {
    autoUpload->setChecked(false);
  }
}

}  // namespace vantrel
