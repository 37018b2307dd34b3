#include "ui/settings_section.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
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
    hint->setTextInteractionFlags(Qt::TextBrowserInteraction);
  } else {
    hint->setTextFormat(Qt::PlainText);
  }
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
  rows_->setColumnStretch(1, 1);
  layout->addLayout(rows_);
  layout->addWidget(separatorLine());
}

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
    if (!control->objectName().isEmpty()) {
      shown->setObjectName(control->objectName() + QStringLiteral("Hint"));
    }
    connect(shown, &QLabel::linkActivated, this, &SettingsSection::helpRequested);
    cellLayout->addWidget(shown);
  }
  auto* name = new QLabel(label);
  name->setWordWrap(true);
  name->setMinimumWidth(110);
  name->setMaximumWidth(170);
  const int row = rows_->rowCount();
  rows_->addWidget(name, row, 0, Qt::AlignTop | Qt::AlignLeft);
  rows_->addWidget(cell, row, 1);
}

SettingsSection::Show SettingsSection::showOf(const Setting& row) {
  return std::visit(
      [](auto member) -> Show {
        using T = std::remove_cvref_t<decltype(std::declval<Config>().*member)>;
        return [member](const Config& cfg) {
          if constexpr (std::is_same_v<T, std::string>) {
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

SavingEntry* SettingsSection::bindEntry(const Setting& row) {
  auto* entry = new SavingEntry();
  entry->setObjectName(QString::fromLatin1(row.name));
  connect(entry, &QLineEdit::textChanged, this, &SettingsSection::edited);
  connect(entry, &SavingEntry::saveRequested, this, &SettingsSection::saveRequested);
  auto* mark = wrappedLabel(QString());
  mark->setObjectName(entry->objectName() + QStringLiteral("Problem"));
  setImportance(mark, Importance::danger);
  mark->hide();
  bindings_.push_back(
      {QString::fromLatin1(row.field), QString(), entry, nullptr, mark,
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
  if (row.control == Control::flag) {
    connect(box, &QCheckBox::toggled, this, &SettingsSection::saveRequested);
  }
  const auto member = std::get<bool Config::*>(row.member);
  bindings_.push_back({QString(), row.feature != nullptr ? qs(row.feature->name) : QString(),
                       nullptr, box, nullptr,
                       [box, member](const Config& cfg) { box->setChecked(cfg.*member); },
                       [box, member](Config& cfg) -> std::optional<Error> {
                         cfg.*member = box->isChecked();
                         return std::nullopt;
                       }});
  return box;
}

QWidget* SettingsSection::addSetting(const Setting& row, Dialogs& dialogs) {
  const QString label = settingsText(row.label);
  const QString hint = settingsText(row.hint);
  if (row.control == Control::flag || row.control == Control::ownFlag) {
    QCheckBox* box = bindFlag(row);
    addRow(label, box, hint);
    return box;
  }
  SavingEntry* entry = bindEntry(row);
  QWidget* control = entry;
  if (row.control == Control::file || row.control == Control::folder) {
    auto* picker = new PathPicker(
        entry, row.control == Control::file ? PathPicker::Kind::video : PathPicker::Kind::folder,
        dialogs);
    connect(picker, &PathPicker::picked, this, &SettingsSection::saveRequested);
    control = picker;
  }
  addRow(label, control, hint, bindings_.back().mark);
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
  layout->addStretch(1);
  addRow(QString(), holder, hint);
  return button;
}

void SettingsSection::addWide(QWidget* control) {
  addRow(QString(), control, QString());
}

void SettingsSection::fill(const Config& cfg) {
  for (const auto& b : bindings_) {
    b.fill(cfg);
  }
}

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
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!digits.empty() && !digits.starts_with('+') && res.ec == std::errc() &&
      res.ptr == digits.data() + digits.size()) {
    return std::nullopt;
  }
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
  const std::string time = text.trimmed().toStdString();
  if (!parseRunTime(time)) {
    return Error(tr("Use a time like 8:00 AM").toStdString());
  }
  value = time;
  return std::nullopt;
}

}  // namespace vantrel
