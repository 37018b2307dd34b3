#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/settings_table.h"
#include "ui/theme.h"

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantrel {

class Dialogs;
class SavingEntry;

// One titled section of the Settings pane: a blurb, then one row per setting with its label,
// its control and a hint under the control.
//
// The pane handles every section alike: fill() shows the settings, collect() reads them back,
// and the section signals when the user edits an entry or asks to save. Each row binds its
// control to the member of its setting (app/settings_table.h); the row's `field` is the name a
// settings problem uses for it and its `feature` the optional feature a check box switches.
// What is wrong with an entry's value is marked under the entry.
class SettingsSection : public QWidget {
  Q_OBJECT

 public:
  SettingsSection(const QString& title, const QString& blurb, QWidget* parent = nullptr);
  QString title() const { return title_; }

  // The row's control, its label and its hint: an entry (in a picker for a path), a list of
  // choices or a check box. A choice saves as it changes. A check box asks to save as it changes
  // unless the row's control is Control::ownFlag: then its owner decides what a change does.
  // Returns the picker, the entry or the check box. `row` is one of settingRows, which the section
  // keeps referring to.
  QWidget* addSetting(const Setting& row, Dialogs& dialogs);
  // A button under an empty label, for work the section starts.
  QPushButton* addButton(const char* name, const QString& text, Importance importance,
                         const QString& hint);
  // Any other control under an empty label.
  void addWide(QWidget* control);

  // A value that cannot be saved, by the name of its field.
  struct Refusal {
    QString field;
    Error error;
  };

  void fill(const Config& cfg);
  // Reads the controls into `cfg_`, in row order; what cannot be read is added to `refused`.
  void collect(Config& cfg, std::vector<Refusal>& refused) const;
  // Shows `text` under the field's entry; an empty text takes the mark away. False when the
  // section has no entry for the field.
  bool mark(const QString& field, const QString& text);
  // Takes the mark away from every entry whose field is not among `fields`.
  void unmarkAllBut(const QStringList& fields);
  // The entry of a settings field, or none.
  QLineEdit* entryFor(const QString& field) const;
  // The text of a field's entry or spin box, as it stands; nullopt when the section has none.
  std::optional<QString> textOf(const QString& field) const;
  // Puts `text` in the field's entry or spin box, where a spin box keeps a text it cannot take
  // for collect() to refuse. False when the section has no such field.
  bool setText(const QString& field, const QString& text);
  // The check box of an optional feature, or none.
  QCheckBox* flagFor(const QString& feature) const;

 signals:
  // The text of an entry changed.
  void edited();
  // Enter, leaving an entry, a check box or a picked path.
  void saveRequested();
  // A hint's link to the part of the help page named `anchor` was followed.
  void helpRequested(const QString& anchor);

 private:
  struct Binding {
    QString field;
    QString feature;
    QLineEdit* entry = nullptr;
    QAbstractSpinBox* spin = nullptr;
    QCheckBox* flag = nullptr;
    QLabel* mark = nullptr;
    std::function<void(const Config&)> fill;
    std::function<std::optional<Error>(Config&)> collect;
  };
  // How an entry shows its setting, and reads it back: the error when the text does not parse.
  using Show = std::function<QString(const Config&)>;
  using Read = std::function<std::optional<Error>(const QString& text, Config& cfg)>;
  static Show showOf(const Setting& row);
  static Read readOf(const Setting& row);
  SavingEntry* bindEntry(const Setting& row);
  QAbstractSpinBox* bindNumber(const Setting& row);
  QLabel* newMark(const QString& name);
  QCheckBox* bindFlag(const Setting& row);
  QComboBox* bindChoice(const Setting& row);
  void addRow(const QString& label, QWidget* control, const QString& hint, QLabel* mark = nullptr);
  // What is wrong with an entry's text, in words that name the row's `what`. A number that does
  // not read is 0; a time that does not read leaves `value` as it was. A time is taken in the
  // 12-hour form of the file, the locale's form or the 24-hour clock, and kept in the first.
  static std::optional<Error> notAWholeNumber(const Setting& row, const QString& text,
                                              int64_t& value);
  static std::optional<Error> notANumber(const Setting& row, const QString& text, double& value);
  static std::optional<Error> notATime(const QString& text, std::string& value);

  QString title_;
  QGridLayout* rows_;
  std::vector<Binding> bindings_;
};

}  // namespace vantrel
