/*
 * Builds one titled block of settings rows and moves values between its controls and a Config. A
 * control that edits a setting gets a binding, which pairs it with two closures: one shows the
 * setting in the control, the other reads it back and may refuse it. The section's fill() and
 * collect() just walk the bindings in the order they were added, and problems are shown or cleared
 * through the same list by field name. Edits and save requests are passed on as signals, so
 * nothing is stored here.
 */
#include "ui/settings_section.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>

#include "app/text.h"
#include "controller/qt_text.h"
#include "ui/saving_entry.h"
#include "ui/widgets.h"

namespace vantrel {

namespace {

// The color comes from a palette role rather than a fixed value, so hints follow the theme in use.
QLabel* hintLabel(const QString& text) {
  auto* hint = wrappedLabel(text);
  QFont font = hint->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  hint->setFont(font);
  hint->setForegroundRole(QPalette::PlaceholderText);
  return hint;
}

}  // namespace

SettingsSection::SettingsSection(const QString& title, const QString& blurb, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  auto* heading = new QLabel(title);
  makeSubHeading(heading);
  layout->addWidget(heading);
  layout->addWidget(wrappedLabel(blurb));
  // A grid rather than a form layout: it gives wrapped hints the height they need.
  rows_ = new QGridLayout();
  rows_->setHorizontalSpacing(16);
  rows_->setVerticalSpacing(10);
  // Only the control column stretches, so spare width goes to the controls and the names stay
  // narrow.
  rows_->setColumnStretch(1, 1);
  layout->addLayout(rows_);
  layout->addWidget(separatorLine());
}

// Puts the name in column 0 and a cell in column 1 that stacks control, mark and hint. A null mark
// or empty hint is left out and takes no space. The layouts give the widgets their parent, so
// callers hand over controls without one.
void SettingsSection::addRow(const QString& label, QWidget* control, const QString& hint,
                             QLabel* mark) {
  auto* cell = new QWidget();
  auto* cellLayout = new QVBoxLayout(cell);
  cellLayout->setContentsMargins(0, 0, 0, 0);
  cellLayout->setSpacing(2);
  cellLayout->addWidget(control);
  if (mark != nullptr) {
    cellLayout->addWidget(mark);
  }
  if (!hint.isEmpty()) {
    cellLayout->addWidget(hintLabel(hint));
  }
  auto* name = new QLabel(label);
  name->setWordWrap(true);
  name->setMinimumWidth(110);
  name->setMaximumWidth(170);
  // An empty grid already reports one row, so the first setting goes to row 1 and the next to row
  // 2; row 0 stays empty.
  const int row = rows_->rowCount();
  rows_->addWidget(name, row, 0, Qt::AlignTop | Qt::AlignLeft);
  rows_->addWidget(cell, row, 1);
}

// Makes the entry, its hidden problem label and its binding, but places neither widget: the caller
// must still pass both to addRow(). The closures hold copies of `show` and `read`, so temporaries
// may be passed in.
SavingEntry* SettingsSection::bindEntry(const char* name, const char* field, const Show& show,
                                        const Read& read) {
  auto* entry = new SavingEntry();
  entry->setObjectName(QString::fromLatin1(name));
  // textChanged also fires when code sets the text, so filling the form emits edited() as typing
  // does; listeners must tell the two apart.
  connect(entry, &QLineEdit::textChanged, this, &SettingsSection::edited);
  connect(entry, &SavingEntry::saveRequested, this, &SettingsSection::saveRequested);
  auto* mark = wrappedLabel(QString());
  mark->setObjectName(entry->objectName() + QStringLiteral("Problem"));
  setImportance(mark, Importance::danger);
  mark->hide();
  bindings_.push_back({QString::fromLatin1(field), QString(), entry, nullptr, mark,
                       [entry, show](const Config& cfg) { entry->setText(show(cfg)); },
                       [entry, read](Config& cfg) { return read(entry->text(), cfg); }});
  return entry;
}

// Valid only straight after a bind call: it returns the newest binding's mark, and there must be
// at least one binding.
QLabel* SettingsSection::lastMark() const {
  return bindings_.back().mark;
}

// Blanks around the text are dropped on reading, and no text is refused, not even an empty one.
SavingEntry* SettingsSection::bindText(const char* name, const char* field,
                                       std::string Config::* setting) {
  return bindEntry(
      name, field, [setting](const Config& cfg) { return qs(cfg.*setting); },
      [setting](const QString& text, Config& cfg) -> std::optional<Error> {
        cfg.*setting = text.trimmed().toStdString();
        return std::nullopt;
      });
}

SavingEntry* SettingsSection::addText(const QString& label, const char* name, const char* field,
                                      std::string Config::* setting, const QString& hint) {
  SavingEntry* entry = bindText(name, field, setting);
  addRow(label, entry, hint, lastMark());
  return entry;
}

SavingEntry* SettingsSection::addTimeOfDay(const QString& label, const char* name,
                                           const char* field, std::string Config::* setting,
                                           const QString& hint) {
  SavingEntry* entry = bindEntry(
      name, field, [setting](const Config& cfg) { return qs(cfg.*setting); },
      [setting](const QString& text, Config& cfg) -> std::optional<Error> {
        const std::string time = text.trimmed().toStdString();
        // Checked before the assignment, so a refused time leaves the setting in `cfg` as it was.
        // An accepted one is stored as typed, not in a normalized form.
        if (!parseRunTime(time)) {
          return Error(tr("Use a time like 8:00 AM").toStdString());
        }
        cfg.*setting = time;
        return std::nullopt;
      });
  addRow(label, entry, hint, lastMark());
  return entry;
}

SavingEntry* SettingsSection::addCheckedText(
    const QString& label, const char* name, const char* field, std::string Config::* setting,
    const std::function<Result<void>(std::string_view)>& check, const QString& hint) {
  SavingEntry* entry = bindEntry(
      name, field, [setting](const Config& cfg) { return qs(cfg.*setting); },
      [setting, check](const QString& text, Config& cfg) -> std::optional<Error> {
        // Stored before the check, unlike a time of day: refused text still ends up in `cfg`, and
        // only the returned error tells the caller about it.
        cfg.*setting = text.trimmed().toStdString();
        if (auto checked = check(cfg.*setting); !checked) {
          return checked.error();
        }
        return std::nullopt;
      });
  addRow(label, entry, hint, lastMark());
  return entry;
}

SavingEntry* SettingsSection::addWholeNumber(const QString& label, const char* name,
                                             const char* field, int64_t Config::* setting,
                                             const QString& what, const QString& hint) {
  SavingEntry* entry = bindEntry(
      name, field, [setting](const Config& cfg) { return QString::number(cfg.*setting); },
      [setting, what](const QString& text, Config& cfg) {
        // The parser writes straight into the setting, so refused text leaves 0 there along with
        // the error.
        return notAWholeNumber(what, text, cfg.*setting);
      });
  addRow(label, entry, hint, lastMark());
  return entry;
}

SavingEntry* SettingsSection::addNumber(const QString& label, const char* name, const char* field,
                                        double Config::* setting, const QString& what,
                                        const QString& hint) {
  SavingEntry* entry = bindEntry(
      name, field, [setting](const Config& cfg) { return qs(decimalText(cfg.*setting)); },
      [setting, what](const QString& text, Config& cfg) {
        return notANumber(what, text, cfg.*setting);
      });
  addRow(label, entry, hint, lastMark());
  return entry;
}

PathPicker* SettingsSection::addPath(const QString& label, const char* name, const char* field,
                                     std::string Config::* setting, PathPicker::Kind kind,
                                     Dialogs& dialogs, const QString& hint) {
  auto* picker = new PathPicker(bindText(name, field, setting), kind, dialogs);
  // Picking a path doesn't go through the entry's own save request, so it is connected separately.
  connect(picker, &PathPicker::picked, this, &SettingsSection::saveRequested);
  addRow(label, picker, hint, lastMark());
  return picker;
}

// A flag has no field name and no mark, and reading it can't fail. With `savesItself` false,
// toggling emits nothing from this section, and the caller has to react to the box itself.
QCheckBox* SettingsSection::addFlag(const QString& label, const char* name, const QString& text,
                                    const char* feature, bool Config::* setting,
                                    const QString& hint, bool savesItself) {
  auto* box = new QCheckBox(text);
  box->setObjectName(QString::fromLatin1(name));
  if (savesItself) {
    // toggled fires for setChecked() too when the state changes, so filling the form can request a
    // save.
    connect(box, &QCheckBox::toggled, this, &SettingsSection::saveRequested);
  }
  bindings_.push_back({QString(), QString::fromLatin1(feature), nullptr, box, nullptr,
                       [box, setting](const Config& cfg) { box->setChecked(cfg.*setting); },
                       [box, setting](Config& cfg) -> std::optional<Error> {
                         cfg.*setting = box->isChecked();
                         return std::nullopt;
                       }});
  addRow(label, box, hint);
  return box;
}

// Adds no binding, so filling and collecting pass buttons by. The stretch after the button keeps
// it at its natural width instead of filling the column.
QPushButton* SettingsSection::addButton(const char* name, const QString& text,
                                        Importance importance, const QString& hint) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  setImportance(button, importance);
  auto* holder = new QWidget();
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button);
  layout->addStretch(1);
  addRow(QString(), holder, hint);
  return button;
}

// The empty name still occupies column 0, so the control lines up with those of the other rows.
void SettingsSection::addWide(QWidget* control) {
  addRow(QString(), control, QString());
}

void SettingsSection::fill(const Config& cfg) {
  for (const auto& b : bindings_) {
    b.fill(cfg);
  }
}

// Goes on after a refusal, so one pass reports all the problems. Refusals are appended and
// settings without a binding are left alone, which lets several sections share one `cfg` and one
// list.
void SettingsSection::collect(Config& cfg, std::vector<Refusal>& refused) const {
  for (const auto& b : bindings_) {
    if (auto bad = b.collect(cfg)) {
      refused.push_back({b.field, std::move(*bad)});
    }
  }
}

// An empty list clears all the marks in this section.
void SettingsSection::unmarkAllBut(const QStringList& fields) {
  for (const auto& b : bindings_) {
    if (b.mark != nullptr && !fields.contains(b.field)) {
      b.mark->clear();
      b.mark->hide();
    }
  }
}

// Empty text hides the mark. The result tells whether the field belongs to this section, so a
// caller can try the next one on false.
bool SettingsSection::mark(const QString& field, const QString& text) {
  for (const auto& b : bindings_) {
    if (b.mark != nullptr && b.field == field) {
      b.mark->setText(text);
      b.mark->setVisible(!text.isEmpty());
      return true;
    }
  }
  return false;
}

QLineEdit* SettingsSection::entryFor(const QString& field) const {
  for (const auto& b : bindings_) {
    if (b.entry != nullptr && b.field == field) {
      return b.entry;
    }
  }
  return nullptr;
}

QCheckBox* SettingsSection::flagFor(const QString& feature) const {
  for (const auto& b : bindings_) {
    // The empty check keeps a flag without a feature name from matching an empty `feature`.
    if (b.flag != nullptr && !b.feature.isEmpty() && b.feature == feature) {
      return b.flag;
    }
  }
  return nullptr;
}

std::optional<Error> SettingsSection::notAWholeNumber(const QString& what, const QString& text,
                                                      int64_t& value) {
  // A decimal whole number with an optional sign that fits 64 bits, blanks around allowed.
  const std::string t = text.trimmed().toStdString();
  std::string_view digits = t;
  // std::from_chars takes a minus sign but no plus, so one leading plus is removed first: "+12" is
  // parsed as "12".
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing stops at the first character that doesn't fit, so the end position must be checked
  // too: "12.5" yields 12 without an error but stops at the point and is refused. A number beyond
  // 64 bits is refused through the error code.
  if (!digits.empty() && !digits.starts_with('+') && res.ec == std::errc() &&
      res.ptr == digits.data() + digits.size()) {
    return std::nullopt;
  }
  // The parser may have left a partial result, such as the 12 of "12.5", so it is replaced.
  value = 0;
  return Error(tr("%1 must be a whole number").arg(what).toStdString());
}

// Keeps the same contract as the whole number reader: `value` is the number on success and 0 on
// refusal.
std::optional<Error> SettingsSection::notANumber(const QString& what, const QString& text,
                                                 double& value) {
  if (auto number = parseNumber(text.trimmed().toStdString())) {
    value = *number;
    return std::nullopt;
  }
  value = 0;
  return Error(tr("%1 must be a number").arg(what).toStdString());
}

}  // namespace vantrel
