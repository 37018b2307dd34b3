/*
 * Builds one titled group of settings rows from table entries and carries values between their
 * controls and a Config. addSetting() picks a control by the row's kind; a bind function stores a
 * binding with one closure that fills the control and one that reads it back, and addRow() lays
 * the control out with its name, problem mark and hint. fill(), collect() and the lookups by field
 * or feature then walk those bindings. Changes leave as edited() and saveRequested(), and writing
 * the settings is left to whoever listens. The reading closures hold references to their Setting
 * rows, so the rows must outlive the section.
 */
#include "ui/settings_section.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

#include "app/text.h"
#include "controller/qt_text.h"
#include "ui/path_picker.h"
#include "ui/saving_entry.h"
#include "ui/widgets.h"

namespace vantrel {

namespace {

// The table's texts are marked for translation in this context.
QString settingsText(const char* text) {
  // A null text becomes an empty string, which addRow() takes to mean that there is no label or no
  // hint.
  return text != nullptr ? QCoreApplication::translate("Settings", text) : QString();
}

QLabel* hintLabel(const QString& text) {
  auto* hint = wrappedLabel(text);
  QFont font = hint->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  hint->setFont(font);
  hint->setForegroundRole(QPalette::PlaceholderText);
  // Only a hint with a link is rich text: the others show their braces and quotes as written.
  if (text.contains(QStringLiteral("<a "))) {
    hint->setTextFormat(Qt::RichText);
    // Links become clickable but are not opened by the label itself: linkActivated goes out, and
    // addRow() passes it on as helpRequested().
    hint->setTextInteractionFlags(Qt::TextBrowserInteraction);
  } else {
    hint->setTextFormat(Qt::PlainText);
  }
  return hint;
}

// The file keeps the run time in this form.
QString twelveHour(const QTime& time) {
  // The C locale keeps AM and PM in English whatever the user's language is, so 20:05 is written
  // as "8:05 PM".
  return QLocale::c().toString(time, QStringLiteral("h:mm AP"));
}

// A time of day as the locale writes it; a text that is no time stays as it is.
QString shownRunTime(const std::string& text) {
  const auto time = parseRunTime(text);
  if (!time) {
    return qs(text);
  }
  // Only the time matters here; today's date is there because shownTime() takes a full date and
  // time.
  return shownTime(QDateTime(QDate::currentDate(), QTime(time->hour, time->minute)));
}

// The locale's short form, then the 24-hour clock: "20:00" reads anywhere.
QTime typedTime(const QString& text) {
  const QLocale locale;
  // The first format that fits the whole text wins, so the user's own locale has precedence.
  // "20.30" gets as far as the last format where the locale's own does not fit. If none fits, the
  // returned QTime is invalid, which callers must test.
  for (const QString& format :
       {locale.timeFormat(QLocale::ShortFormat), QStringLiteral("H:mm"), QStringLiteral("H.mm")}) {
    if (const QTime time = locale.toTime(text, format); time.isValid()) {
      return time;
    }
  }
  return {};
}

// Steps that suit a number's range: a whole one goes by one, one below 1 by a twentieth.
void setUpSpin(QAbstractSpinBox* spin, const Setting& row) {
  spin->setObjectName(QString::fromLatin1(row.name));
  // With keyboard tracking, valueChanged comes while the user is still typing, so edited() does
  // not wait for the end of the entry.
  spin->setKeyboardTracking(true);
  spin->setAccelerated(true);
  if (auto* whole = qobject_cast<QSpinBox*>(spin)) {
    // The row must have a range, as it is used here without a test, and for a whole number its
    // limits must fit an int, the type QSpinBox works in.
    whole->setRange(int(row.range->min), int(row.range->max));
    whole->setSuffix(settingsText(row.range->unit));
  } else if (auto* decimal = qobject_cast<QDoubleSpinBox*>(spin)) {
    decimal->setDecimals(2);
    decimal->setSingleStep(0.05);
    // The limits of an open range are themselves refused: the nearest values that are not.
    const double inside = row.range->open ? 0.01 : 0;
    // An open range from 0 to 1 gives 0.01 to 0.99, the outermost values that two decimals can
    // show inside it.
    decimal->setRange(row.range->min + inside, row.range->max - inside);
    decimal->setSuffix(settingsText(row.range->unit));
  }
}

}  // namespace

SettingsSection::SettingsSection(const QString& title, const QString& blurb, QWidget* parent)
    : QWidget(parent), title_(title) {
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
  // Spare width goes to the controls; the name column stays within the widths that addRow() sets.
  rows_->setColumnStretch(1, 1);
  layout->addLayout(rows_);
}

// Puts the name in the first column and a cell with control, mark and hint, one below the other,
// in the second. The layouts give these widgets their parents, so the section ends up owning them.
// A null mark or an empty hint is left out.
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
    QLabel* shown = hintLabel(hint);
    // The hint's object name follows from the control's, so the control must be named before it
    // comes here. A nameless one, such as the holder from addButton(), leaves its hint nameless
    // too.
    if (!control->objectName().isEmpty()) {
      shown->setObjectName(control->objectName() + QStringLiteral("Hint"));
    }
    connect(shown, &QLabel::linkActivated, this, &SettingsSection::helpRequested);
    cellLayout->addWidget(shown);
  }
  auto* name = new QLabel(label);
  // Screen readers name the control by its row and read its hint as the description.
  QWidget* named = control;
  // A picker is only a container; the entry inside it takes the typing, so that is what the name
  // and description must be attached to.
  if (auto* picker = qobject_cast<PathPicker*>(control)) {
    named = picker->entry();
  }
  if (!label.isEmpty()) {
    name->setBuddy(named);
    // The label sits in another cell than the control, where Qt does not look for a buddy.
    if (!qobject_cast<QCheckBox*>(named)) {
      named->setAccessibleName(label);
    }
  }
  if (!hint.isEmpty()) {
    named->setAccessibleDescription(QTextDocumentFragment::fromHtml(hint).toPlainText());
  }
  name->setWordWrap(true);
  name->setMinimumWidth(110);
  name->setMaximumWidth(170);
  // An empty QGridLayout already counts one row, so the first setting lands in row 1 and row 0
  // stays empty without taking up height.
  const int row = rows_->rowCount();
  rows_->addWidget(name, row, 0, Qt::AlignTop | Qt::AlignLeft);
  rows_->addWidget(cell, row, 1);
}

SettingsSection::Show SettingsSection::showOf(const Setting& row) {
  // The visit settles the conversion by the type of the Config member, and the returned closure
  // keeps just the member pointer. The run time is an ordinary string by type, so it has to be
  // told apart by comparing pointers.
  return std::visit(
      [](auto member) -> Show {
        using T = std::remove_cvref_t<decltype(std::declval<Config>().*member)>;
        return [member](const Config& cfg) {
          if constexpr (std::is_same_v<T, std::string>) {
            if (member == &Config::dailyRunTime) {
              return shownRunTime(cfg.*member);
            }
            return qs(cfg.*member);
          } else if constexpr (std::is_same_v<T, double>) {
            return qs(decimalText(cfg.*member));
          } else {
            return QString::number(cfg.*member);
          }
        };
      },
      row.member);
}

SettingsSection::Read SettingsSection::readOf(const Setting& row) {
  // The control kind decides which member type is expected: int64_t for whole numbers, double for
  // numbers, std::string for the rest. A row whose kind and member disagree makes std::get throw
  // when the closure runs.
  switch (row.control) {
    case Control::wholeNumber:
      return [&row](const QString& text, Config& cfg) {
        return notAWholeNumber(row, text, cfg.*std::get<int64_t Config::*>(row.member));
      };
    case Control::number:
      return [&row](const QString& text, Config& cfg) {
        return notANumber(row, text, cfg.*std::get<double Config::*>(row.member));
      };
    case Control::timeOfDay:
      return [&row](const QString& text, Config& cfg) {
        return notATime(text, cfg.*std::get<std::string Config::*>(row.member));
      };
    default:
      return [&row](const QString& text, Config& cfg) -> std::optional<Error> {
        std::string& value = cfg.*std::get<std::string Config::*>(row.member);
        // The text is stored before it is checked because problemsOf() looks at the Config. A
        // refused text is therefore in cfg all the same, and only the returned error tells that it
        // was refused.
        value = text.trimmed().toStdString();
        // An empty text that the row calls missing is saved and marked: clearing is no typo.
        if (row.control == Control::checkedText && !(row.missing != nullptr && value.empty())) {
          // Checked even while its feature is off, so that what is saved is usable later.
          if (auto problems = problemsOf(row, cfg, true); !problems.empty()) {
            return Error(problems.front().text);
          }
        }
        return std::nullopt;
      };
  }
}

// The mark starts hidden and takes no room in its row until mark() gives it a text.
QLabel* SettingsSection::newMark(const QString& name) {
  auto* mark = wrappedLabel(QString());
  mark->setObjectName(name + QStringLiteral("Problem"));
  setImportance(mark, Importance::danger);
  mark->hide();
  return mark;
}

QAbstractSpinBox* SettingsSection::bindNumber(const Setting& row) {
  QAbstractSpinBox* spin = nullptr;
  std::function<void(const Config&)> fill;
  if (row.control == Control::wholeNumber) {
    auto* whole = new QSpinBox();
    const auto member = std::get<int64_t Config::*>(row.member);
    // setValue() pulls a number outside the range to the nearest limit, so a stored 500 in a range
    // up to 100 shows as 100, and the next collect() reads 100.
    fill = [whole, member](const Config& cfg) { whole->setValue(int(cfg.*member)); };
    connect(whole, &QSpinBox::valueChanged, this, &SettingsSection::edited);
    spin = whole;
  } else {
    auto* decimal = new QDoubleSpinBox();
    const auto member = std::get<double Config::*>(row.member);
    fill = [decimal, member](const Config& cfg) { decimal->setValue(cfg.*member); };
    connect(decimal, &QDoubleSpinBox::valueChanged, this, &SettingsSection::edited);
    spin = decimal;
  }
  // This must come before the binding is made, since the mark takes its name from the spin box's
  // object name.
  setUpSpin(spin, row);
  connect(spin, &QAbstractSpinBox::editingFinished, this, &SettingsSection::saveRequested);
  // Read from the text, so that a text put in by setText() and not taken is refused in words.
  const auto collect = [spin, &row](Config& cfg) -> std::optional<Error> {
    QString text = spin->text().trimmed();
    // cleanText() leaves out the unit suffix; with it, a text like "5 min" would be refused, as
    // the whole number reader wants digits to the very end.
    if (auto* whole = qobject_cast<QSpinBox*>(spin)) {
      text = whole->cleanText();
    } else if (auto* decimal = qobject_cast<QDoubleSpinBox*>(spin)) {
      bool ok = false;
      // The spin box shows the number in the user's locale, while the reader gets it with a
      // decimal point: a German "0,75" is passed on as "0.75". 17 significant digits are enough to
      // bring back the same double. A text the locale cannot read goes on unchanged.
      const double value = QLocale().toDouble(decimal->cleanText(), &ok);
      text = ok ? QString::number(value, 'g', 17) : decimal->cleanText();
    }
    if (auto bad = readOf(row)(text, cfg)) {
      return bad;
    }
    // Reading only proves that the text is a number; the row's other rules are checked here, once
    // the value is in cfg.
    if (auto problems = problemsOf(row, cfg, true); !problems.empty()) {
      return Error(problems.front().text);
    }
    return std::nullopt;
  };
  bindings_.push_back({QString::fromLatin1(row.field), QString(), nullptr, spin, nullptr,
                       newMark(spin->objectName()), fill, collect});
  return spin;
}

SavingEntry* SettingsSection::bindEntry(const Setting& row) {
  auto* entry = new SavingEntry();
  entry->setObjectName(QString::fromLatin1(row.name));
  // textChanged also follows setText() from code, so filling the form raises edited() just as
  // typing does.
  connect(entry, &QLineEdit::textChanged, this, &SettingsSection::edited);
  connect(entry, &SavingEntry::saveRequested, this, &SettingsSection::saveRequested);
  QLabel* mark = newMark(entry->objectName());
  bindings_.push_back(
      {QString::fromLatin1(row.field), QString(), entry, nullptr, nullptr, mark,
       [entry, show = showOf(row)](const Config& cfg) { entry->setText(show(cfg)); },
       [entry, read = readOf(row)](Config& cfg) { return read(entry->text(), cfg); }});
  if (row.control == Control::secret) {
    entry->setEchoMode(QLineEdit::Password);
  }
  return entry;
}

QCheckBox* SettingsSection::bindFlag(const Setting& row) {
  auto* box = new QCheckBox(settingsText(row.option));
  box->setObjectName(QString::fromLatin1(row.name));
  // An ownFlag box asks for no save when toggled, yet its binding is filled and collected like
  // that of other check boxes.
  if (row.control == Control::flag) {
    connect(box, &QCheckBox::toggled, this, &SettingsSection::saveRequested);
  }
  const auto member = std::get<bool Config::*>(row.member);
  // A check box has no field name and no mark, so it is found by its feature, through flagFor(),
  // and not by the lookups that go by field.
  bindings_.push_back({QString(), row.feature != nullptr ? qs(row.feature->name) : QString(),
                       nullptr, nullptr, box, nullptr,
                       [box, member](const Config& cfg) { box->setChecked(cfg.*member); },
                       [box, member](Config& cfg) -> std::optional<Error> {
                         cfg.*member = box->isChecked();
                         return std::nullopt;
                       }});
  return box;
}

QComboBox* SettingsSection::bindChoice(const Setting& row) {
  auto* box = new QComboBox();
  box->setObjectName(QString::fromLatin1(row.name));
  for (const Choice& choice : row.choices) {
    // Adding the first item makes it the current one. Until fill() has run, collect() would
    // therefore write the first choice over the stored value.
    box->addItem(settingsText(choice.name), QVariant::fromValue<qint64>(choice.value));
  }
  const auto member = std::get<int64_t Config::*>(row.member);
  // A value the list does not hold shows as no choice and is kept until one is made.
  bindings_.push_back({QString::fromLatin1(row.field), QString(), nullptr, nullptr, nullptr,
                       newMark(box->objectName()),
                       [box, member](const Config& cfg) {
                         box->setCurrentIndex(
                             box->findData(QVariant::fromValue<qint64>(cfg.*member)));
                       },
                       [box, member](Config& cfg) -> std::optional<Error> {
                         if (box->currentIndex() >= 0) {
                           cfg.*member = box->currentData().toLongLong();
                         }
                         return std::nullopt;
                       }});
  // activated comes only from the user's choice, not from setCurrentIndex(), so filling the form
  // asks for no save here.
  connect(box, &QComboBox::activated, this, &SettingsSection::saveRequested);
  return box;
}

QWidget* SettingsSection::addSetting(const Setting& row, Dialogs& dialogs) {
  const QString label = settingsText(row.label);
  const QString hint = settingsText(row.hint);
  if (row.control == Control::choice) {
    QComboBox* box = bindChoice(row);
    // bindChoice() has just added its binding at the end, so back() is this row's. No other
    // binding may be added between the two calls; the same holds for the spin box and entry rows
    // below.
    addRow(label, box, hint, bindings_.back().mark);
    return box;
  }
  if (row.control == Control::flag || row.control == Control::ownFlag) {
    QCheckBox* box = bindFlag(row);
    addRow(label, box, hint);
    return box;
  }
  if (row.control == Control::wholeNumber || row.control == Control::number) {
    QAbstractSpinBox* spin = bindNumber(row);
    addRow(label, spin, hint, bindings_.back().mark);
    return spin;
  }
  SavingEntry* entry = bindEntry(row);
  QWidget* control = entry;
  if (row.control == Control::file || row.control == Control::folder) {
    auto* picker = new PathPicker(
        entry, row.control == Control::file ? PathPicker::Kind::video : PathPicker::Kind::folder,
        dialogs);
    connect(picker, &PathPicker::picked, this, &SettingsSection::saveRequested);
    picker->setBrowseName(tr("Browse for %1").arg(QString::fromUtf8(row.what)));
    control = picker;
  }
  addRow(label, control, hint, bindings_.back().mark);
  // For a file or folder row this is the picker around the entry; the entry itself can be had from
  // entryFor().
  return control;
}

QPushButton* SettingsSection::addButton(const char* name, const QString& text,
                                        Importance importance, const QString& hint) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  setImportance(button, importance);
  auto* holder = new QWidget();
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button);
  // The stretch keeps the button at its natural width instead of letting it fill the column.
  layout->addStretch(1);
  addRow(QString(), holder, hint);
  return button;
}

void SettingsSection::addWide(QWidget* control) {
  addRow(QString(), control, QString());
}

// Setting the controls raises their signals: edited() from texts and numbers, and saveRequested()
// from check boxes that change. The caller has to ignore both during this call, or a half-filled
// form could be saved; the pane keeps filling_ for that.
void SettingsSection::fill(const Config& cfg) {
  for (const auto& b : bindings_) {
    b.fill(cfg);
  }
}

// Writes over cfg, which should start as the stored settings: a list with no choice made and a
// time that cannot be read leave their member as it was. Reading goes on after a refusal, so one
// call gathers the refusals of all rows. A refused member may hold 0 or the refused value, so look
// at `refused` before using cfg.
void SettingsSection::collect(Config& cfg, std::vector<Refusal>& refused) const {
  for (const auto& b : bindings_) {
    if (auto bad = b.collect(cfg)) {
      refused.push_back({b.field, std::move(*bad)});
    }
  }
}

void SettingsSection::unmarkAllBut(const QStringList& fields) {
  for (const auto& b : bindings_) {
    if (b.mark != nullptr && !fields.contains(b.field)) {
      b.mark->clear();
      b.mark->hide();
    }
  }
}

// An empty text hides the mark but still counts as found. False means that the field has no mark
// in this section, so a caller with several sections can try the next.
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

// Null also for fields shown as a spin box or a list, which have no entry of their own.
QLineEdit* SettingsSection::entryFor(const QString& field) const {
  for (const auto& b : bindings_) {
    if (b.entry != nullptr && b.field == field) {
      return b.entry;
    }
  }
  return nullptr;
}

std::optional<QString> SettingsSection::textOf(const QString& field) const {
  for (const auto& b : bindings_) {
    if (b.field == field && (b.entry != nullptr || b.spin != nullptr)) {
      // A spin box gives its text as shown, unit suffix included, unlike the cleaned text that is
      // read on saving.
      return b.entry != nullptr ? b.entry->text() : b.spin->text();
    }
  }
  return std::nullopt;
}

bool SettingsSection::setText(const QString& field, const QString& text) {
  for (const auto& b : bindings_) {
    if (b.field != field) {
      continue;
    }
    if (b.entry != nullptr) {
      b.entry->setText(text);
      return true;
    }
    // The spin box's own editor: what it cannot take stays there, to be refused on saving.
    if (auto* editor = b.spin != nullptr ? b.spin->findChild<QLineEdit*>() : nullptr) {
      editor->setText(text);
      return true;
    }
  }
  return false;
}

QCheckBox* SettingsSection::flagFor(const QString& feature) const {
  for (const auto& b : bindings_) {
    // Check boxes without a feature store an empty name; without this test, asking for an empty
    // feature would return the first of them.
    if (b.flag != nullptr && !b.feature.isEmpty() && b.feature == feature) {
      return b.flag;
    }
  }
  return nullptr;
}

std::optional<Error> SettingsSection::notAWholeNumber(const Setting& row, const QString& text,
                                                      int64_t& value) {
  // A decimal whole number with an optional sign that fits 64 bits, blanks around allowed.
  const std::string t = text.trimmed().toStdString();
  std::string_view digits = t;
  // std::from_chars takes a minus but no plus, so a leading plus is dropped first: "+5" is read as
  // 5.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end of the text must be reached, or "12x" would pass as 12. A number too big for 64 bits
  // fails through res.ec.
  if (!digits.empty() && !digits.starts_with('+') && res.ec == std::errc() &&
      res.ptr == digits.data() + digits.size()) {
    return std::nullopt;
  }
  // from_chars has already stored 12 for "12x"; the reset keeps such a partial number out of the
  // settings.
  value = 0;
  return Error(tr("%1 must be a whole number").arg(QString::fromUtf8(row.what)).toStdString());
}

std::optional<Error> SettingsSection::notANumber(const Setting& row, const QString& text,
                                                 double& value) {
  const auto number = parseNumber(text.trimmed().toStdString());
  if (number && std::isfinite(*number)) {
    value = *number;
    return std::nullopt;
  }
  value = 0;
  if (number) {
    return requireFinite(row, *number).error();  // "nan" and "inf" parse, yet no file holds them
  }
  return Error(tr("%1 must be a number").arg(QString::fromUtf8(row.what)).toStdString());
}

std::optional<Error> SettingsSection::notATime(const QString& text, std::string& value) {
  // Locales write some times with narrow or non-breaking blanks.
  QString typed = text.trimmed();
  typed.replace(QChar(0x202f), u' ').replace(QChar(0x00a0), u' ');
  // A text that parseRunTime() understands is kept as typed, apart from its blanks. Otherwise the
  // locale's forms are tried and the result is rewritten, so 20.30 read that way is stored as
  // "8:30 PM". If both fail, value keeps what it held, unlike the number readers, which set it to
  // 0.
  if (parseRunTime(typed.toStdString())) {
    value = typed.toStdString();
    return std::nullopt;
  }
  if (const QTime time = typedTime(typed); time.isValid()) {
    value = twelveHour(time).toStdString();
    return std::nullopt;
  }
  // The example is written in the user's own locale, so the message shows a form that suits their
  // clock.
  const QString example = shownTime(QDateTime(QDate::currentDate(), QTime(8, 0)));
  return Error(tr("Use a time like %1").arg(example).toStdString());
}

}  // namespace vantrel
