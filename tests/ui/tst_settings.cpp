#include <QTest>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimer>

#include <fstream>

#include "app/settings_table.h"
#include "app/text.h"
#include "media/intro.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/ui/window_under_test.h"
#include "ui/settings_pane.h"
#include "ui/theme.h"
#include "vods/bookkeeping.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

// The Settings pane, the first-run questions and the readiness check, offscreen.
class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs init before and cleanup after every test function, and does so again for each
  // data row, so no row sees the files or the window of another. A slot whose name ends in _data
  // is not a test itself: it fills the table for the slot of the same name.
  void init();
  void cleanup();

  void typingThenEnterSaves();
  void runTimeCheckedAsTyped_data();
  void runTimeCheckedAsTyped();
  void runTimeFollowsTheLocale_data();
  void runTimeFollowsTheLocale();
  void fieldsMarkedBeside_data();
  void fieldsMarkedBeside();
  void checkBoxSavesAtOnce();
  void numbersKeepToTheirRanges_data();
  void numbersKeepToTheirRanges();
  void everySettingHasItsRow();
  void categoryIsChosenByName();
  void uploadTemplatesRefuseUnknownPlaceholders();
  void channelCheck_data();
  void channelCheck();
  void channelCheckOutcomes_data();
  void channelCheckOutcomes();
  void invalidChannelIsNeverSaved_data();
  void invalidChannelIsNeverSaved();
  void resetsAskFirst();
  void pickersSaveWhatIsPicked();
  void hintLinksToTheHelpPage();
  void connectYouTubeNeedsCredentials();
  void readinessWalksThroughProblems();
  void badTextInAStepStopsTheRun();
  void completeSettingsRunAtOnce();
  void enterTakesTheDefault_data();
  void enterTakesTheDefault();
  void processedListClosesOnEnter();
  void statusColoursCanBeRead_data();
  void statusColoursCanBeRead();
  void boxesAndHintsCanBeSeen_data();
  void boxesAndHintsCanBeSeen();
  void focusIsVisible_data();
  void focusIsVisible();
  void startAtLogin_data();
  void startAtLogin();
  void unreadFileIsReplacedOnlyWhenAsked();
  void windowPlaceIsKept();
  void fitsASmallScreen();

 private:
  void makeUI(const Config& cfg);
  // Loads the file anew on each call, so a comparison with it proves that a save reached the disk
  // and not just the store. Call it only while the file holds settings that load:
  // unreadFileIsReplacedOnlyWhenAsked reads the raw text instead for as long as the file holds
  // something else.
  Config fileConfig() const { return *loadConfig(cfgPath_, folders_.data); }
  template <class T>
  T* find(const char* name) const {
    return w_->find<T>(name);
  }
  QLineEdit* entry(const char* name) const { return find<QLineEdit>(name); }
  QAbstractSpinBox* spin(const char* name) const { return find<QAbstractSpinBox>(name); }
  QCheckBox* box(const char* name) const { return find<QCheckBox>(name); }
  QString status() const { return find<QLabel>("settingsStatus")->text(); }
  QDialog* openDialog() const { return w_->openDialog(); }
  // A failed QVERIFY2 returns from this helper only. The failure is recorded, but the calling test
  // goes on with its next line.
  void click(QDialog* d, const char* name) {
    auto* b = d->findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY2(b != nullptr, name);
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // Replaces the whole text but does not press Enter, so the caller decides when to save. Typing
  // over the selection removes the old text. With an empty `text` no key would be sent and the old
  // text would stay, hence the Delete.
  void type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(e, Qt::Key_Delete);
    }
    QTest::keyClicks(e, text);
  }
  // selectAll leaves out the suffix, so " minutes" and the like stay in place. The digits then go
  // in one key at a time, and the box can turn each one down by its range, which
  // numbersKeepToTheirRanges relies on.
  void type(QAbstractSpinBox* s, const QString& text) {
    s->setFocus();
    s->selectAll();
    QTest::keyClick(s, Qt::Key_Delete);
    QTest::keyClicks(s, text);
  }

  // Gives the text the entry shows for `cfg`, so that a test can put back a valid value. A field
  // name other than the three tested falls through to the work folder, so a new field in
  // fieldsMarkedBeside_data needs its own branch here.
  static QString entryTextOf(const Config& cfg, const QString& field) {
    if (field == "channel") {
      return QString::fromStdString(cfg.channel);
    }
    if (field == "uploadTitle") {
      return QString::fromStdString(cfg.uploadTitle);
    }
    if (field == "uploadDescription") {
      return QString::fromStdString(cfg.uploadDescription);
    }
    return QString::fromStdString(cfg.workDir);
  }

  // Members are destroyed last to first, so the window goes before the scenario and the temporary
  // folder it works on. Keep `w_` declared after them.
  std::unique_ptr<QTemporaryDir> tmp_;
  Folders folders_;
  fs::path cfgPath_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  std::unique_ptr<WindowUnderTest> w_;
  // The window's own dialogs object, taken over by makeUI. It belongs to the current window, so
  // answers set before a call to makeUI do not reach the window built there.
  std::shared_ptr<FakeDialogs> dialogs_;
  // Settings with which the readiness check finds nothing to ask, as completeSettingsRunAtOnce
  // shows. Tests copy it and break one thing at a time, so that a problem reported can only come
  // from their own change.
  Config base_;
};

void SettingsTest::init() {
  // QTemporaryDir deletes its folder when destroyed, so this assignment also clears away the files
  // of the test before. By then cleanup has already dropped the window that used them.
  tmp_ = std::make_unique<QTemporaryDir>();
  folders_ = foldersIn(tmp_->path().toStdString());
  cfgPath_ = folders_.config / "config.json";
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path(), "mychannel");
  scenario_->tenVods();
  scenario_->write();
  // The defaults are built from the temporary data folder, so the folders made by ensureFolders
  // below stay out of the user's own. The yt-dlp path points to the fake program. Tests about a
  // missing tool overwrite it in their copy.
  base_ = defaultConfig(folders_.data);
  base_.channel = "mychannel";
  base_.introEnabled = false;
  base_.setupDone = true;
  base_.ytdlpPath = fakeYtdlpProgram().toStdString();
  QVERIFY(ensureFolders(base_).has_value());
}

// Writes the file first and hands the same settings to the window, so store and file start out
// equal and "Saved" is the status each test starts from. A second call in one test builds the new
// window before the old one is destroyed, and widget pointers taken earlier are dangling after it.
// Call `w_.reset()` first where the two windows must not overlap.
void SettingsTest::makeUI(const Config& cfg) {
  QVERIFY(cfg.save(cfgPath_).has_value());
  w_ = std::make_unique<WindowUnderTest>(folders_, QString::fromStdString(cfgPath_.string()), cfg);
  dialogs_ = w_->dialogs;
  QCOMPARE(status(), QString("Saved"));
}

// Also runs after a failed test, so a window left open by an early return does not outlive the
// folder that the next init deletes.
void SettingsTest::cleanup() {
  w_.reset();
}

void SettingsTest::typingThenEnterSaves() {
  makeUI(base_);
  // Without its spaces the text is the channel already saved. So Enter goes straight back to
  // "Saved", with no channel lookup in between.
  type(entry("channel"), "  mychannel ");
  QCOMPARE(status(), QString("Not saved: press Enter or click elsewhere to save"));
  QTest::keyClick(entry("channel"), Qt::Key_Return);
  QCOMPARE(status(), QString("Saved"));
  type(spin("scanWindow"), "12");
  QCOMPARE(status(), QString("Not saved: press Enter or click elsewhere to save"));
  // Typing alone must leave the store as it was. The 12 stands in the box while the store still
  // holds 30, and only Enter carries it to the store and the file.
  QCOMPARE(w_->store->get().scanWindowMinutes, 30);
  QTest::keyClick(spin("scanWindow"), Qt::Key_Return);
  QCOMPARE(status(), QString("Saved"));
  QCOMPARE(w_->store->get().scanWindowMinutes, 12);
  QCOMPARE(fileConfig().scanWindowMinutes, 12);

  // Leaving a field saves too.
  w_->window.get()->show();
  QVERIFY(QTest::qWaitForWindowExposed(w_->window.get()));
  w_->tabs()->setCurrentWidget(find<QWidget>("settingsPane"));
  entry("runTime")->setFocus();
  QTRY_VERIFY(entry("runTime")->hasFocus());
  // Typing a character and deleting it leaves the same text, but the field has been edited.
  // Leaving it must still bring the status back to "Saved".
  QTest::keyClicks(entry("runTime"), "x");
  QTest::keyClick(entry("runTime"), Qt::Key_Backspace);
  entry("channel")->setFocus();
  QTRY_VERIFY(!entry("runTime")->hasFocus());
  QCOMPARE(status(), QString("Saved"));
}

void SettingsTest::runTimeCheckedAsTyped_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("saved");  // empty: refused
  QTest::newRow("words") << "half past nine"
                         << "";
  QTest::newRow("24-hour clock") << "21:30"
                                 << "9:30 PM";
  QTest::newRow("no such hour") << "25:00"
                                << "";
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("12-hour clock") << " 9:30 PM "
                                 << "9:30 PM";
}

void SettingsTest::runTimeCheckedAsTyped() {
  QFETCH(QString, typed);
  QFETCH(QString, saved);
  makeUI(base_);
  auto* mark = find<QLabel>("runTimeProblem");
  QVERIFY(mark->isHidden());
  // Nothing is pressed after the text yet, so what the mark shows here comes from the check made
  // on each change. Enter below then tests the save separately.
  type(entry("runTime"), typed);
  // Marked beside the field while it is typed, before any save.
  QCOMPARE(mark->isHidden(), !saved.isEmpty());
  if (saved.isEmpty()) {
    QCOMPARE(mark->text(), QString("Use a time like 8:00 AM"));
  }
  QTest::keyClick(entry("runTime"), Qt::Key_Return);
  if (saved.isEmpty()) {
    QCOMPARE(status(), QString("Not saved: Use a time like 8:00 AM"));
    // A refused time leaves the earlier one in the file, so a typing mistake cannot take away the
    // daily run.
    QCOMPARE(fileConfig().dailyRunTime, base_.dailyRunTime);
    QCOMPARE(entry("runTime")->text(), typed);  // the user's text stays to be mended
    return;
  }
  QCOMPARE(status(), QString("Saved"));
  QCOMPARE(QString::fromStdString(fileConfig().dailyRunTime), saved);
  // The Dashboard shows the new next run at once.
  QVERIFY2(find<QLabel>("nextRunLabel")->text().endsWith("9:30 PM"),
           qPrintable(find<QLabel>("nextRunLabel")->text()));
}

// Whatever the locale shows or the user types, the file holds the 12-hour form: "07:15" is saved
// as "7:15 AM" and "20:30" as "8:30 PM". The last row lets QLocale write its own text, because the
// kind of space before AM or PM depends on the locale data in use.
void SettingsTest::runTimeFollowsTheLocale_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("saved");
  QTest::newRow("24-hour locale") << QLocale(QLocale::German, QLocale::Germany) << "07:15"
                                  << "7:15 AM";
  QTest::newRow("12-hour locale") << QLocale(QLocale::English, QLocale::UnitedStates) << "20:30"
                                  << "8:30 PM";
  QTest::newRow("12-hour locale, its own form") << QLocale(QLocale::English, QLocale::UnitedStates)
                                                << QLocale(QLocale::English, QLocale::UnitedStates)
                                                       .toString(QTime(6, 5), QLocale::ShortFormat)
                                                << "6:05 AM";
}

void SettingsTest::runTimeFollowsTheLocale() {
  QFETCH(QLocale, locale);
  QFETCH(QString, typed);
  QFETCH(QString, saved);
  // A default-constructed QLocale is the current default, so this keeps the one to put back. The
  // guard does so even when a comparison fails and returns early. Otherwise the tests after this
  // one would run in the wrong locale.
  const QLocale before;
  auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
  // Set before makeUI, so that the pane is built under the new locale. The stored "8:00 PM" then
  // shows in that locale's short form, such as 20:00 for German.
  QLocale::setDefault(locale);
  Config cfg = base_;
  cfg.dailyRunTime = "8:00 PM";
  makeUI(cfg);
  QCOMPARE(entry("runTime")->text(), locale.toString(QTime(20, 0), QLocale::ShortFormat));
  type(entry("runTime"), typed);
  QTest::keyClick(entry("runTime"), Qt::Key_Return);
  QCOMPARE(status(), QString("Saved"));
  QCOMPARE(QString::fromStdString(fileConfig().dailyRunTime), saved);
}

void SettingsTest::fieldsMarkedBeside_data() {
  QTest::addColumn<QString>("field");  // the entry's name
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("mark");
  QTest::newRow("not a Twitch name")
      << "channel"
      << "two words"
      << "channel name \"two words\" is not valid: a Twitch channel name has 1 to 25 letters, "
         "digits or underscores";
  QTest::newRow("missing folder") << "workDir"
                                  << ""
                                  << "work folder is not set";
  // The shared ending of the messages lists each placeholder that is accepted, so adding one to
  // the program means adding it here and in uploadTemplatesRefuseUnknownPlaceholders.
  const QString known = "; use {title}, {date}, {id}, {channel}, {file}, {game} or {chapters}";
  QTest::newRow("unknown title placeholder")
      << "uploadTitle"
      << "{map}: {title}"
      << "video title has an unknown placeholder {map}" + known;
  QTest::newRow("unknown description placeholder")
      << "uploadDescription"
      << "VOD {vod}"
      << "video description has an unknown placeholder {vod}" + known;
}

void SettingsTest::fieldsMarkedBeside() {
  QFETCH(QString, field);
  QFETCH(QString, typed);
  QFETCH(QString, mark);
  Config cfg = base_;
  cfg.cutEnabled = true;
  makeUI(cfg);
  // Finds the marks by the end of their object names, so the mark of a new field is covered as
  // soon as it follows the naming. All must be hidden at the start, or the check further down that
  // only one shows would mean nothing.
  for (auto* label : w_->window->findChildren<QLabel*>(QRegularExpression("Problem$"))) {
    QVERIFY2(label->isHidden(), qPrintable(label->objectName() + ": " + label->text()));
  }
  // No Enter follows, so the mark has to appear while typing.
  type(find<QLineEdit>(field.toLatin1()), typed);
  auto* problem = find<QLabel>((field + "Problem").toLatin1());
  QVERIFY(!problem->isHidden());
  QCOMPARE(problem->text(), mark);
  QCOMPARE(problem->window(), w_->window.get());  // in the pane, not a window of its own
  // Only that field is marked.
  for (auto* label : w_->window->findChildren<QLabel*>(QRegularExpression("Problem$"))) {
    // One comparison covers both cases: the mark of the typed field must be shown and each of the
    // others hidden.
    QCOMPARE(label->isHidden(), label != problem);
  }
  // A line feed cannot be typed into a line edit, and the default description holds two.
  const QString before = entryTextOf(cfg, field);
  if (before.contains(QLatin1Char('\n'))) {
    find<QLineEdit>(field.toLatin1())->setText(before);
  } else {
    type(find<QLineEdit>(field.toLatin1()), before);
  }
  QVERIFY(problem->isHidden());
}

// A check box has no half-typed state, so a click saves with no Enter. The tab counts show that
// the window follows the store at once: developer mode adds two tabs to the four, with "Approve"
// at index 2, and switching it off takes them away again.
void SettingsTest::checkBoxSavesAtOnce() {
  makeUI(base_);
  QCOMPARE(w_->tabs()->count(), 4);
  QTest::mouseClick(box("devMode"), Qt::LeftButton);
  QVERIFY(w_->store->get().devMode);
  QVERIFY(fileConfig().devMode);
  QCOMPARE(w_->tabs()->count(), 6);
  QCOMPARE(w_->tabs()->tabText(2), QString("Approve"));
  QTest::mouseClick(box("devMode"), Qt::LeftButton);
  QCOMPARE(w_->tabs()->count(), 4);
  QCOMPARE(entry("ytSecret")->echoMode(), QLineEdit::Password);
}

// The rows show what a spin box does with input out of range. Of "601" the last digit is refused,
// since 601 is over 600, and 60 is saved. Of "-3" the minus is refused where the least is 0,
// leaving 3. A lone "0" below a least of 1 can be typed but not kept, so Enter goes back to the
// earlier 4. Of "nan" no letter is taken, and the emptied box goes back to 0.4.
void SettingsTest::numbersKeepToTheirRanges_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<double>("least");
  QTest::addColumn<double>("most");
  QTest::addColumn<QString>("unit");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<double>("saved");  // what the file holds after Enter
  QTest::newRow("scan window") << "scanWindow" << 1.0 << 600.0 << " minutes" << "45" << 45.0;
  QTest::newRow("scan window too long")
      << "scanWindow" << 1.0 << 600.0 << " minutes" << "601" << 60.0;
  QTest::newRow("backoff") << "backoff" << 0.0 << 600.0 << " seconds" << "8" << 8.0;
  QTest::newRow("no negative backoff") << "backoff" << 0.0 << 600.0 << " seconds" << "-3" << 3.0;
  QTest::newRow("keep days") << "keepDays" << 0.0 << 3650.0 << "" << "12" << 12.0;
  QTest::newRow("connections") << "downloadConnections" << 1.0 << 16.0 << " connections" << "8"
                               << 8.0;
  QTest::newRow("no connection at all")
      << "downloadConnections" << 1.0 << 16.0 << " connections" << "0" << 4.0;
  QTest::newRow("publish delay") << "publishDelay" << 0.0 << 720.0 << " hours" << "48" << 48.0;
  QTest::newRow("threshold") << "threshold" << 0.01 << 0.99 << "" << "0.35" << 0.35;
  QTest::newRow("threshold not a number") << "threshold" << 0.01 << 0.99 << "" << "nan" << 0.4;
}

void SettingsTest::numbersKeepToTheirRanges() {
  QFETCH(QString, name);
  QFETCH(double, least);
  QFETCH(double, most);
  QFETCH(QString, unit);
  QFETCH(QString, typed);
  QFETCH(double, saved);
  Config cfg = base_;
  // Starts at 5, so that the 12 expected in the file can only come from the typing.
  cfg.keepFinalDays = 5;
  makeUI(cfg);
  auto* box = spin(name.toLatin1());
  // The common base class has no minimum, maximum or suffix, so the box is cast to both kinds and
  // the one that is not null is asked. Whole numbers are turned into doubles, which lets one table
  // serve both.
  const auto* whole = qobject_cast<QSpinBox*>(box);
  const auto* decimal = qobject_cast<QDoubleSpinBox*>(box);
  QVERIFY(whole != nullptr || decimal != nullptr);
  QCOMPARE(whole ? double(whole->minimum()) : decimal->minimum(), least);
  QCOMPARE(whole ? double(whole->maximum()) : decimal->maximum(), most);
  QCOMPARE(whole ? whole->suffix() : decimal->suffix(), unit);
  type(box, typed);
  QTest::keyClick(box, Qt::Key_Return);
  QCOMPARE(status(), QString("Saved"));
  const Config file = fileConfig();
  // Maps the row's widget name to the member it is saved in. A name not listed here falls through
  // to the threshold, so a new row needs its own branch or it is compared with the wrong setting.
  const double held = name == "scanWindow"            ? double(file.scanWindowMinutes)
                      : name == "backoff"             ? double(file.cutBackoffSeconds)
                      : name == "keepDays"            ? double(file.keepFinalDays)
                      : name == "downloadConnections" ? double(file.downloadConnections)
                      : name == "publishDelay"        ? double(file.publishDelayHours)
                                                      : file.sceneThreshold;
  QCOMPARE(held, saved);
  QVERIFY(held >= least && held <= most);
}

// Walks the same table of settings that the pane is checked against, so a new row is covered
// without a change here. Each row gives the object name of its control and a pointer to the Config
// member behind it. Failures print the row's key, since otherwise the loop would not tell which
// setting is wrong.
void SettingsTest::everySettingHasItsRow() {
  Config cfg = base_;
  // Values that differ from the base settings, so that a control left at some fixed value would be
  // noticed.
  cfg.channel = "rowchannel";
  cfg.devMode = true;
  cfg.keepFinalDays = 12;
  makeUI(cfg);
  auto* pane = find<QWidget>("settingsPane");
  for (const Setting& row : settingRows) {
    // Such a row has a setting but no widget in the pane, so there is nothing to look for.
    if (row.control == Control::none) {
      continue;
    }
    const QString name = QString::fromLatin1(row.name);
    auto* control = pane->findChild<QWidget*>(name);
    QVERIFY2(control != nullptr, row.key);
    // A screen reader names it by its row and reads its hint.
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(control);
    QVERIFY2(seen != nullptr, row.key);
    const QString label = QCoreApplication::translate("Settings", row.label);
    const QString option = QCoreApplication::translate("Settings", row.option);
    // On Linux a list of choices speaks its current choice as its name and its row through
    // the label it is tied to.
    QCOMPARE(qobject_cast<QComboBox*>(control) ? control->accessibleName()
                                               : seen->text(QAccessible::Name),
             row.option != nullptr ? option : label);
    // Hints may hold markup, which a screen reader should not speak. The expected text is
    // therefore the hint with its tags removed, so that of a link only the words are left.
    if (row.hint != nullptr) {
      QCOMPARE(seen->text(QAccessible::Description),
               QTextDocumentFragment::fromHtml(QCoreApplication::translate("Settings", row.hint))
                   .toPlainText());
    }
    if (auto* flag = qobject_cast<QCheckBox*>(control)) {
      // std::get throws if the row's member is not a bool, so a check box tied to a setting of
      // another type fails the test here. A check box cannot hold a bad value, and the `continue`
      // below skips the search for a problem mark.
      QCOMPARE(flag->isChecked(), cfg.*std::get<bool Config::*>(row.member));
      continue;
    }
    auto* edit = qobject_cast<QLineEdit*>(control);
    auto* number = qobject_cast<QAbstractSpinBox*>(control);
    auto* choice = qobject_cast<QComboBox*>(control);
    QVERIFY2(edit != nullptr || number != nullptr || choice != nullptr, row.key);
    // Turns the setting behind the member pointer into the text its control should show. The
    // visitor is compiled for each type the variant can hold, so a new kind of setting has to fit
    // one of the three branches.
    const QString value = std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(cfg.*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return QString::fromStdString(cfg.*member);
          } else if constexpr (std::is_same_v<T, double>) {
            return QString::fromStdString(decimalText(cfg.*member));
          } else {
            return QString::number(cfg.*member);
          }
        },
        row.member);
    // Decimals are compared as numbers, because the text of the box depends on its number of
    // decimals and the locale. Whole numbers are compared as text with the suffix, for example
    // "30" and " minutes". A list of choices is compared by the number stored with its current
    // item, not by the name it displays.
    if (auto* decimal = qobject_cast<QDoubleSpinBox*>(control)) {
      QCOMPARE(decimal->value(), cfg.*std::get<double Config::*>(row.member));
    } else if (number != nullptr) {
      QCOMPARE(number->text(), value + qobject_cast<QSpinBox*>(number)->suffix());
    } else if (choice != nullptr) {
      QCOMPARE(QString::number(choice->currentData().toLongLong()), value);
    } else {
      QCOMPARE(edit->text(), value);
    }
    // Each entry's mark sits in the entry's own cell, hidden while the value is fine.
    auto* mark = pane->findChild<QLabel*>(name + "Problem");
    QVERIFY2(mark != nullptr, row.key);
    QVERIFY2(mark->parentWidget() != nullptr && mark->parentWidget()->layout() != nullptr &&
                 mark->parentWidget()->layout()->indexOf(mark) >= 0,
             row.key);
    QCOMPARE(mark->window(), w_->window.get());
    QVERIFY2(mark->isHidden(), qPrintable(name + ": " + mark->text()));
  }
  // Fixed names and values beside the loop, which takes both from the table and so could not
  // notice a mistake made in the table itself.
  QCOMPARE(entry("channel")->text(), QString("rowchannel"));
  QCOMPARE(spin("keepDays")->text(), QString("12"));
  QCOMPARE(find<QPushButton>("introBrowse")->accessibleName(), QString("Browse for intro file"));
  QCOMPARE(find<QPushButton>("workDirBrowse")->accessibleName(), QString("Browse for work folder"));
  QVERIFY(box("devMode")->isChecked());
}

void SettingsTest::categoryIsChosenByName() {
  Config cfg = base_;
  // With uploads on, a missing client ID or secret would be a problem of its own. Both are filled
  // in so that the category is the only thing that can be wrong.
  cfg.autoUpload = true;
  cfg.youTubeClientId = "id";
  cfg.youTubeClientSecret = "secret";
  makeUI(cfg);
  auto* category = find<QComboBox>("uploadCategory");
  QCOMPARE(category->count(), int(youTubeCategories.size()));
  QCOMPARE(category->currentText(), QString("Gaming"));
  QVERIFY(find<QLabel>("uploadCategoryProblem")->isHidden());
  const int music = category->findText("Music");
  QVERIFY(music >= 0);
  category->setFocus();
  // Home goes to the first entry and each Down moves on by one, so `music` steps end on the wanted
  // entry wherever the choice stood before. The list need not be opened for this.
  QTest::keyClick(category, Qt::Key_Home);
  for (int i = 0; i < music; ++i) {
    QTest::keyClick(category, Qt::Key_Down);
  }
  QCOMPARE(category->currentText(), QString("Music"));
  // The choice is saved without Enter, and what is saved is the category's id, 10, not its place
  // in the list.
  QCOMPARE(fileConfig().uploadCategory, int64_t{10});

  // An id YouTube does not assign, written in the file by hand, is shown as a problem.
  cfg.uploadCategory = 18;
  // The old window is destroyed in this call, so the list has to be looked up again on the next
  // line.
  makeUI(cfg);
  category = find<QComboBox>("uploadCategory");
  // An id that matches no entry selects nothing. Showing the first entry instead would hide the
  // problem and suggest a category that is not the one in the file.
  QCOMPARE(category->currentIndex(), -1);
  auto* mark = find<QLabel>("uploadCategoryProblem");
  QVERIFY(!mark->isHidden());
  QCOMPARE(mark->text(), QString("upload category 18 is not one of YouTube's categories"));
}

void SettingsTest::uploadTemplatesRefuseUnknownPlaceholders() {
  makeUI(base_);
  QCOMPARE(entry("uploadTitle")->text(), QString("{title}"));
  QCOMPARE(entry("uploadDescription")->text(),
           QString("Streamed live on {date} on twitch.tv/{channel}\n\n{chapters}"));
  const QString known = "; use {title}, {date}, {id}, {channel}, {file}, {game} or {chapters}";
  // Both templates are wrong at once. The title is reported first, and only when it is mended does
  // the status move on to the description.
  type(entry("uploadTitle"), "{map}: {title}");
  type(entry("uploadDescription"), "VOD {vod}");
  QTest::keyClick(entry("uploadDescription"), Qt::Key_Return);
  QCOMPARE(status(), "Not saved: video title has an unknown placeholder {map}" + known);
  // A save from another page turns to the page of what keeps it from being saved.
  auto* pages = find<QStackedWidget>("settingsPages");
  // Starts from a page that does not hold the title field, so that the check below proves the page
  // was turned by the refused save.
  pages->setCurrentIndex(0);
  box("quitOnClose")->setChecked(true);
  QCOMPARE(status(), "Not saved: video title has an unknown placeholder {map}" + known);
  QVERIFY(pages->currentWidget()->isAncestorOf(entry("uploadTitle")));
  // Put back to its saved state, since the final comparison expects the two templates to be the
  // only difference from the base settings.
  box("quitOnClose")->setChecked(false);
  type(entry("uploadTitle"), " {channel}: {title} ");
  QTest::keyClick(entry("uploadTitle"), Qt::Key_Return);
  QCOMPARE(status(), "Not saved: video description has an unknown placeholder {vod}" + known);
  // Although the title is now fine, nothing is written: one bad field holds back the whole save,
  // so the file never gets half of an edit.
  QCOMPARE(fileConfig(), base_);
  type(entry("uploadDescription"), "VOD {id} of {date}");
  QTest::keyClick(entry("uploadDescription"), Qt::Key_Return);
  QCOMPARE(status(), QString("Saved"));
  Config expected = base_;
  expected.uploadTitle = "{channel}: {title}";
  expected.uploadDescription = "VOD {id} of {date}";
  QCOMPARE(fileConfig(), expected);
  QCOMPARE(w_->store->get(), expected);
}

// `shown` lists the dialogs expected, in order, each by the beginning of its text, so a bare
// "confirm" accepts any question. `kept` is the channel in the field, the store and the file at
// the end. It is "oldchannel" again where the question is declined or the channel does not exist.
// `confirm` plays no part in the rows that ask nothing.
void SettingsTest::channelCheck_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("scannedBefore");
  QTest::addColumn<bool>("confirm");
  QTest::addColumn<QString>("kept");
  QTest::addColumn<QStringList>("shown");
  QTest::newRow("new channel accepted")
      << "mychannel" << false << true << "mychannel"
      << QStringList{
             "confirm: Confirm channel: Use Twitch channel \"mychannel\"?\n\nVantrel will "
             "catalog its existing VODs now (all but the newest three are marked as done) "
             "and download anything newer on every run."};
  QTest::newRow("new channel declined")
      << "mychannel" << false << false << "oldchannel" << QStringList{"confirm"};
  // yt-dlp's own words stay in the log.
  QTest::newRow("channel not found") << "nobody" << false << true << "oldchannel"
                                     << QStringList{"error: Twitch has no channel named nobody"};
  QTest::newRow("cataloged before") << "mychannel" << true << true << "mychannel" << QStringList{};
  QTest::newRow("cleared") << "" << false << true << "" << QStringList{};
}

void SettingsTest::channelCheck() {
  QFETCH(QString, typed);
  QFETCH(bool, scannedBefore);
  QFETCH(bool, confirm);
  QFETCH(QString, kept);
  QFETCH(QStringList, shown);
  Config cfg = base_;
  cfg.channel = "oldchannel";
  makeUI(cfg);
  if (scannedBefore) {
    // Written after the window is built, so the test also needs the mark to be looked up at the
    // time of the check rather than remembered from the start.
    QVERIFY(Bookkeeping(folders_.config).markChannelScanned("mychannel").has_value());
  }
  dialogs_->answers = {confirm};
  type(entry("channel"), typed);
  QTest::keyClick(entry("channel"), Qt::Key_Return);
  if (!typed.isEmpty() && !scannedBefore) {
    // The lookup runs in the background, so this text must already stand when the key press
    // returns. An empty name or a channel cataloged before needs no lookup and is left out.
    QCOMPARE(status(), "Checking channel " + typed + "...");
  }
  // Two waits, because the outcome arrives through the event loop. The field is waited for as
  // well, since a refused channel is replaced there by the earlier one.
  QTRY_COMPARE_WITH_TIMEOUT(status(), QString("Saved"), 10000);
  QTRY_COMPARE_WITH_TIMEOUT(entry("channel")->text(), kept, 10000);
  QCOMPARE(QString::fromStdString(w_->store->get().channel), kept);
  QCOMPARE(QString::fromStdString(fileConfig().channel), kept);
  QCOMPARE(dialogs_->shown.size(), shown.size());
  for (int i = 0; i < shown.size(); ++i) {
    QVERIFY2(dialogs_->shown[i].startsWith(shown[i]), qPrintable(dialogs_->shown[i]));
  }
  if (typed == "mychannel" && !scannedBefore) {
    // Enter alone accepts a new channel, unlike the reset questions, where it declines.
    QCOMPARE(dialogs_->defaults, QStringList{"Confirm channel: yes"});
  }
  if (confirm && !scannedBefore && kept == "mychannel") {
    QCOMPARE(w_->tabs()->currentWidget(),
             find<QWidget>("dashboardPane"));  // the catalog runs in view
    // The catalog starts by itself once the channel is confirmed. The condition is evaluated anew
    // on each try, with a new Bookkeeping each time, so it sees the mark as soon as it is made.
    QTRY_VERIFY_WITH_TIMEOUT(Bookkeeping(folders_.config).isChannelScanned("mychannel"), 20000);
  }
}

// `finalStatus` is compared as a beginning only, since the failed lookup adds a reason of its own
// after the colon. In the second row the surrounding spaces, the host, the path and the query are
// all dropped, which leaves "mychannel".
void SettingsTest::channelCheckOutcomes_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("ytdlp");  // empty: the test peer
  QTest::addColumn<bool>("quitWhileWaiting");
  QTest::addColumn<QString>("kept");
  QTest::addColumn<QString>("finalStatus");
  QTest::addColumn<QStringList>("shown");
  // Nothing is known against the channel: it stays, with a warning instead of an error.
  QTest::newRow("lookup failed")
      << "newchannel"
      << "/nonexistent/yt-dlp" << false << "newchannel"
      << "Saved, but the channel could not be checked: yt-dlp is not available yet: "
      << QStringList{};
  QTest::newRow("pasted address")
      << " https://www.twitch.tv/mychannel/videos?filter=archives "
      << "" << false << "mychannel"
      << "Saved" << QStringList{"confirm: Confirm channel: Use Twitch channel \"mychannel\"?"};
  // Quitting while the check waits for yt-dlp shows nothing.
  QTest::newRow("cancelled") << "newchannel"
                             << "" << true << "newchannel"
                             << "Saved" << QStringList{};
}

void SettingsTest::channelCheckOutcomes() {
  QFETCH(QString, typed);
  QFETCH(QString, ytdlp);
  QFETCH(bool, quitWhileWaiting);
  QFETCH(QString, kept);
  QFETCH(QString, finalStatus);
  QFETCH(QStringList, shown);
  Config cfg = base_;
  cfg.channel = "oldchannel";
  if (!ytdlp.isEmpty()) {
    cfg.ytdlpPath = ytdlp.toStdString();
  }
  makeUI(cfg);
  // Stands for yt-dlp being ready: closed, it lets the check go on, and left open it keeps the
  // check waiting. It has to be handed to the pipeline before the channel is typed.
  auto ready = std::make_shared<Signal>();
  if (!quitWhileWaiting) {
    ready->close();
  }
  w_->pipeline->setToolsReady(ready);
  // `quit` cancels the context given to the controller, as the end of the program would. With it
  // the test can stop the check at a chosen moment.
  auto [program, quit] = Context::withCancel(Context::background());
  w_->controller->setContext(program);
  type(entry("channel"), typed);
  QTest::keyClick(entry("channel"), Qt::Key_Return);
  QCOMPARE(entry("channel")->text(), kept);  // the name, tidied, goes back into the field
  if (quitWhileWaiting) {
    // Waits until the check is known to be waiting before it cancels. Cancelling sooner could end
    // it at an earlier step and leave the wait itself untested.
    QTRY_COMPARE_WITH_TIMEOUT(status(), "Checking channel " + kept + ": waiting for yt-dlp…",
                              10000);
    quit();
  }
  QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(finalStatus) && status() != "Checking", 10000);
  QTRY_VERIFY_WITH_TIMEOUT(!status().startsWith("Checking"), 10000);
  QVERIFY2(status().startsWith(finalStatus), qPrintable(status()));
  QCOMPARE(entry("channel")->text(), kept);
  QCOMPARE(QString::fromStdString(fileConfig().channel), kept);
  QCOMPARE(dialogs_->shown.size(), shown.size());
  for (int i = 0; i < shown.size(); ++i) {
    QVERIFY2(dialogs_->shown[i].startsWith(shown[i]), qPrintable(dialogs_->shown[i]));
  }
}

void SettingsTest::invalidChannelIsNeverSaved_data() {
  QTest::addColumn<QString>("typed");
  QTest::newRow("a time") << "20:00";
  QTest::newRow("two words") << "my channel";
}

// The name is refused by its form alone: the status changes within the key press and no dialog
// appears. The same reason must stand in the status line and beside the field.
void SettingsTest::invalidChannelIsNeverSaved() {
  QFETCH(QString, typed);
  Config cfg = base_;
  cfg.channel = "oldchannel";
  makeUI(cfg);
  type(entry("channel"), typed);
  QTest::keyClick(entry("channel"), Qt::Key_Return);
  const QString why = "channel name \"" + typed +
                      "\" is not valid: a Twitch channel name has 1 to 25 letters, digits or "
                      "underscores";
  QCOMPARE(status(), "Not saved: " + why);
  QCOMPARE(find<QLabel>("channelProblem")->text(), why);
  QCOMPARE(fileConfig().channel, "oldchannel");
  QCOMPARE(w_->store->get().channel, "oldchannel");
  QCOMPARE(entry("channel")->text(), typed);  // left to be mended
  QVERIFY2(dialogs_->shown.isEmpty(), qPrintable(dialogs_->shown.join('\n')));
  // Nor does a check box's save take it along.
  box("quitOnClose")->setChecked(true);
  QCOMPARE(status(), "Not saved: " + why);
  QCOMPARE(fileConfig().channel, "oldchannel");
}

void SettingsTest::resetsAskFirst() {
  Config cfg = base_;
  cfg.devMode = true;
  cfg.scanWindowMinutes = 7;
  makeUI(cfg);
  // The answers are used up in order, so the first click is declined and must change nothing, and
  // the second is accepted.
  dialogs_->answers = {false, true};
  QTest::mouseClick(find<QPushButton>("resetSettingsButton"), Qt::LeftButton);
  QCOMPARE(fileConfig(), cfg);
  QTest::mouseClick(find<QPushButton>("resetSettingsButton"), Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(),
           QString("confirm: Reset settings: Put every setting back to its default? Your current "
                   "settings are overwritten."));
  // Compares whole configurations, in the file and in the store, so a setting that the reset
  // forgets is noticed. The lines after it check that the widgets, the tabs and the Dashboard
  // follow without a restart.
  QCOMPARE(fileConfig(), defaultConfig(folders_.data));
  QCOMPARE(w_->store->get(), defaultConfig(folders_.data));
  QCOMPARE(spin("scanWindow")->text(), QString("30 minutes"));
  QCOMPARE(qobject_cast<QDoubleSpinBox*>(spin("threshold"))->value(), 0.4);
  QCOMPARE(status(), QString("Saved"));
  QCOMPARE(w_->tabs()->count(), 4);
  QCOMPARE(find<QLabel>("channelLabel")->text(), QString("No Twitch channel set yet."));

  // The temporary stream is destroyed at the end of the statement, which closes the file, so its
  // content is on disk before the button is clicked. Several tests write their files this way.
  std::ofstream(Bookkeeping(folders_.config).archivePath()) << "twitch v1\n";
  dialogs_->answers = {false, true};
  QTest::mouseClick(find<QPushButton>("resetArchiveButton"), Qt::LeftButton);
  QVERIFY(fs::exists(Bookkeeping(folders_.config).archivePath()));
  QTest::mouseClick(find<QPushButton>("resetArchiveButton"), Qt::LeftButton);
  QVERIFY(!fs::exists(Bookkeeping(folders_.config).archivePath()));
  QCOMPARE(dialogs_->shown.last(),
           QString("information: Archive reset: The download archive was deleted."));
  // Nothing is reset by Enter alone.
  QCOMPARE(dialogs_->defaults, (QStringList{"Reset settings: no", "Reset settings: no",
                                            "Reset archive: no", "Reset archive: no"}));
}

void SettingsTest::pickersSaveWhatIsPicked() {
  makeUI(base_);
  auto* browse = find<QPushButton>("introBrowse");
  QVERIFY(browse);
  // Only the existence of these two files matters here. A cancelled pick must leave them alone,
  // and a new intro must remove both, or the result prepared from the earlier one would be used
  // again.
  std::ofstream(introReadyPath(base_)) << "prepared from the earlier intro";
  std::ofstream(introSourcePath(base_)) << "{}";
  // An empty name is what a cancelled file dialog returns, so it must be taken as no choice and
  // not as a wish to clear the setting.
  dialogs_->files = {QString()};  // cancelled
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(w_->store->get().introFile, std::string());
  QVERIFY(fs::exists(introReadyPath(base_)));
  // The first look is in the Videos folder, for video files.
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  QVERIFY(!videos.isEmpty());
  QCOMPARE(dialogs_->fileDialogs.size(), 1);
  // Each file dialog is recorded as its starting folder, then " | ", then its filter, so one
  // string shows where the search began and which files were offered.
  QVERIFY2(dialogs_->fileDialogs.front().startsWith(videos + " | Videos (*.mp4 *.mkv *.mov"),
           qPrintable(dialogs_->fileDialogs.front()));
  QVERIFY(dialogs_->fileDialogs.front().endsWith(";;All files (*)"));
  const QString intro = tmp_->path() + "/my intro.mp4";
  std::ofstream(intro.toStdString()) << "video";
  dialogs_->files = {intro};
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(entry("intro")->text(), intro);
  QCOMPARE(fileConfig().introFile, intro.toStdString());
  // The next look starts beside the intro chosen.
  dialogs_->files = {QString()};
  QTest::mouseClick(browse, Qt::LeftButton);
  QVERIFY2(dialogs_->fileDialogs.back().startsWith(tmp_->path() + " | "),
           qPrintable(dialogs_->fileDialogs.back()));
  QCOMPARE(fileConfig().introFile, intro.toStdString());
  // A new intro is prepared afresh.
  QVERIFY(!fs::exists(introReadyPath(base_)));
  QVERIFY(!fs::exists(introSourcePath(base_)));
  // Folder dialogs take their answers from a list of their own, apart from the file dialogs.
  dialogs_->folders = {tmp_->path()};
  QTest::mouseClick(find<QPushButton>("outputDirBrowse"), Qt::LeftButton);
  QCOMPARE(QString::fromStdString(w_->store->get().outputDir), tmp_->path());
}

void SettingsTest::hintLinksToTheHelpPage() {
  makeUI(base_);
  auto* hint = find<QLabel>("ytClientIDHint");
  QCOMPARE(hint->textFormat(), Qt::RichText);
  QVERIFY(hint->textInteractionFlags().testFlag(Qt::LinksAccessibleByKeyboard));
  QVERIFY2(hint->text().contains("<a href=\"ownClient\">See the help page</a>"),
           qPrintable(hint->text()));
  // Emits the label's signal directly, because the place of the link within the drawn text depends
  // on font and width. The argument is the link's target, which must come back as the anchor at
  // the end of the page's address.
  emit hint->linkActivated("ownClient");
  const QString page =
      QUrl::fromLocalFile(QString::fromStdString(pathToUtf8(folders_.data / "help.html")))
          .toString();
  QCOMPARE(dialogs_->shown, QStringList{"browser: " + page + "#ownClient"});
  // The page has to be on disk by the time the browser is asked for it, and it lies in the
  // temporary data folder like the rest.
  QVERIFY(fs::exists(folders_.data / "help.html"));
  // Hints without a link show their braces and quotes as written.
  QCOMPARE(find<QLabel>("uploadTitleHint")->textFormat(), Qt::PlainText);
}

void SettingsTest::connectYouTubeNeedsCredentials() {
  makeUI(base_);
  QTest::mouseClick(find<QPushButton>("connectYouTubeButton"), Qt::LeftButton);
  // The base settings hold no client ID or secret. The refusal is waited for rather than expected
  // as soon as the click returns.
  QTRY_COMPARE_WITH_TIMEOUT(
      dialogs_->shown, QStringList{"error: set the YouTube client ID and secret first"}, 10000);
}

void SettingsTest::readinessWalksThroughProblems() {
  Config cfg = base_;
  cfg.autoUpload = true;
  makeUI(cfg);
  // Counts how often the waiting run is started. It must stay at 0 while a problem is open and
  // reach 1 when the last is settled, so a run started too early or twice shows up.
  int ran = 0;
  w_->setup()->ensureReady([&] { ++ran; });
  QDialog* step = openDialog();
  QVERIFY(step);
  QCOMPARE(step->windowTitle(), QString("Before Vantrel can run"));
  QCOMPARE(step->width(), 560);
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(),
           QString("automatic uploads need a YouTube client ID"));
  QCOMPARE(step->findChild<QPushButton*>("turnOff")->text(), QString("Turn off automatic uploads"));
  QTest::keyClicks(step->findChild<QLineEdit*>("setupValue"), "my-client-id");
  click(step, "saveAndContinue");
  QCOMPARE(w_->store->get().youTubeClientId, std::string("my-client-id"));
  // Looked up again, because each problem gets a step of its own and the next one is already open
  // when the click returns.
  step = openDialog();
  QVERIFY(step);
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(),
           QString("automatic uploads need a YouTube client secret"));
  QCOMPARE(step->findChild<QLineEdit*>("setupValue")->echoMode(), QLineEdit::Password);
  QCOMPARE(ran, 0);
  // Switching the feature off settles the missing secret without entering one, since only
  // automatic uploads need it. With nothing left to ask, the run starts within the click. The
  // closing of the dialog is waited for through the event loop.
  click(step, "turnOff");
  QVERIFY(!w_->store->get().autoUpload);
  QCOMPARE(ran, 1);
  QTRY_VERIFY(!openDialog());

  // A missing tool offers a browse button and nothing to switch off.
  cfg.autoUpload = false;
  cfg.ytdlpPath = "";
  // Drops the first window before the second is built, so that openDialog and the file on disk
  // belong to one window only.
  w_.reset();
  makeUI(cfg);
  w_->setup()->ensureReady([&] { ++ran; });
  step = openDialog();
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(), QString("yt-dlp path is not set"));
  QVERIFY(step->findChild<QPushButton*>("setupValueBrowse"));
  QVERIFY(!step->findChild<QPushButton*>("turnOff"));
  click(step, "notNow");
  // Still 1 from the first part: putting the question off ends the walk without starting the run.
  QCOMPARE(ran, 1);
}

void SettingsTest::badTextInAStepStopsTheRun() {
  Config cfg = base_;
  // Zero is below the range of 1 to 600. A spin box would not accept it, but a file can hold it,
  // and the readiness check has to catch it there.
  cfg.scanWindowMinutes = 0;
  makeUI(cfg);
  int ran = 0;
  w_->setup()->ensureReady([&] { ++ran; });
  QDialog* step = openDialog();
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(),
           QString("scan window must be between 1 and 600 minutes"));
  auto* value = step->findChild<QLineEdit*>("setupValue");
  value->selectAll();
  QTest::keyClicks(value, "abc");
  click(step, "saveAndContinue");
  QCOMPARE(status(), QString("Not saved: scan window must be a whole number"));
  QTRY_VERIFY(!openDialog());
  // Saving bad text neither repeats the step nor starts the run. The reason stands in the status
  // line of the pane, where the setting can then be mended.
  QCOMPARE(ran, 0);
}

void SettingsTest::completeSettingsRunAtOnce() {
  makeUI(base_);
  int ran = 0;
  // With nothing to ask, the callback runs inside this call, so the count can be checked on the
  // next line without waiting.
  w_->setup()->ensureReady([&] { ++ran; });
  QCOMPARE(ran, 1);
  QVERIFY(!openDialog());
  QVERIFY(dialogs_->shown.isEmpty());
}

void SettingsTest::enterTakesTheDefault_data() {
  QTest::addColumn<bool>("confirmByDefault");
  QTest::newRow("the choice that loses nothing") << false;
  QTest::newRow("yes") << true;
}

void SettingsTest::enterTakesTheDefault() {
  QFETCH(bool, confirmByDefault);
  // The real dialogs, not the recording ones, since the test is about which button of an actual
  // message box takes Enter.
  QtDialogs dialogs;
  QString defaultText;
  // confirm does not return until the box is closed, so the key press has to be arranged
  // beforehand. The timer fires inside the event loop of the open box and finds it as the active
  // modal widget. The label of the default button is copied there because the box is gone
  // afterwards.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    defaultText = box->defaultButton()->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  const bool answer =
      dialogs.confirm(nullptr, "Question", "Go on?", "Go on", "Stop",
                      confirmByDefault ? Dialogs::Choice::confirm : Dialogs::Choice::dismiss);
  QCOMPARE(answer, confirmByDefault);
  QCOMPARE(defaultText, confirmByDefault ? QString("Go on") : QString("Stop"));
}

void SettingsTest::processedListClosesOnEnter() {
  makeUI(base_);
  std::ofstream(Bookkeeping(folders_.config).archivePath()) << "twitch v2001\ntwitch v2002\n";
  w_->window->show();
  QVERIFY(QTest::qWaitForWindowExposed(w_->window.get()));
  QTest::mouseClick(find<QPushButton>("processedButton"), Qt::LeftButton);
  // Searches again on each call, since the dialog may not exist yet the first time QTRY_VERIFY
  // asks.
  const auto listShown = [&] {
    auto* dialog = w_->window->findChild<QDialog*>("processedDialog");
    return dialog != nullptr && dialog->isVisible();
  };
  QTRY_VERIFY(listShown());
  auto* list = w_->window->findChild<QDialog*>("processedDialog");
  // Wherever the focus is, even on a Forget button, Enter closes the list.
  auto* forget = list->findChild<QPushButton*>("forgetButton");
  forget->setFocus();
  QTRY_VERIFY(forget->hasFocus());
  // In a dialog a focused push button normally takes Enter as a click on itself, which here would
  // start to forget a VOD. The list must close instead, with no question asked and both entries
  // still in the archive.
  QTest::keyClick(forget, Qt::Key_Return);
  QTRY_VERIFY(!list->isVisible());
  QVERIFY(dialogs_->shown.isEmpty());  // no Forget question
  QVERIFY(Bookkeeping(folders_.config).isArchived("v2001") &&
          Bookkeeping(folders_.config).isArchived("v2002"));
}

namespace {

// Turns to the settings page that holds `w` and scrolls it into view.
void reveal(QWidget* w) {
  // Climbs from the widget until the parent is a stack. At that point `child` is the page itself,
  // which is what setCurrentWidget needs. The innermost stack is met first, so the settings page
  // is turned and not the tab around it. The page must be a scroll area, and a widget outside a
  // stack is left as it is.
  for (QWidget* child = w; child->parentWidget() != nullptr; child = child->parentWidget()) {
    if (auto* pages = qobject_cast<QStackedWidget*>(child->parentWidget())) {
      pages->setCurrentWidget(child);
      qobject_cast<QScrollArea*>(child)->ensureWidgetVisible(w);
      return;
    }
  }
}

// Sets each colour for the active, inactive and disabled states alike. The hint and link colours
// are not set here, so boxesAndHintsCanBeSeen reads them back from the application's palette after
// this one is applied.
QPalette darkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
  p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xec));
  p.setColor(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
  p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xec));
  p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
  p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xec));
  p.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
  return p;
}

// Asks Fusion for its palette instead of the running style, so the rows do not depend on the style
// in use. The caller owns a style made by the factory. It can be deleted here because the palette
// is returned by value.
QPalette lightPalette() {
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  return fusion->standardPalette();
}

}  // namespace

void SettingsTest::statusColoursCanBeRead_data() {
  QTest::addColumn<QPalette>("palette");
  QTest::addColumn<int>("importance");
  // Pairs both palettes with the four kinds of importance, which makes eight rows with names such
  // as "dark, warning".
  for (const auto& [theme, palette] :
       {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
    for (const auto& [name, importance] :
         {std::pair{"saved", Importance::success}, std::pair{"not saved", Importance::danger},
          std::pair{"warning", Importance::warning}, std::pair{"high", Importance::high}}) {
      QTest::addRow("%s, %s", theme, name) << palette << int(importance);
    }
  }
}

void SettingsTest::statusColoursCanBeRead() {
  QFETCH(QPalette, palette);
  QFETCH(int, importance);
  const QPalette before = QApplication::palette();
  // Set before the widgets are made, so that setImportance picks its colours for this palette.
  // ensurePolished applies the style without showing them.
  QApplication::setPalette(palette);
  // As the pane shows its status line and its buttons.
  QLabel label("Not saved");
  setImportance(&label, Importance(importance));
  label.ensurePolished();
  QPushButton button("Reset settings");
  setImportance(&button, Importance(importance));
  button.ensurePolished();
  const double text =
      contrastRatio(label.palette().color(QPalette::WindowText), palette.color(QPalette::Window));
  const double onButton = contrastRatio(button.palette().color(QPalette::ButtonText),
                                        button.palette().color(QPalette::Button));
  // Put back before the checks, because a failed QVERIFY2 returns at once and would leave the
  // palette to the tests that follow.
  QApplication::setPalette(before);
  QVERIFY2(text >= 4.5, qPrintable(QString::number(text)));
  QVERIFY2(onButton >= 4.5, qPrintable(QString::number(onButton)));
}

void SettingsTest::boxesAndHintsCanBeSeen_data() {
  QTest::addColumn<QPalette>("palette");
  QTest::newRow("light") << lightPalette();
  QTest::newRow("dark") << darkPalette();
}

void SettingsTest::boxesAndHintsCanBeSeen() {
  QFETCH(QPalette, palette);
  const QPalette before = QApplication::palette();
  // A guard here, since makeUI and many checks lie between setting the palette and the end of the
  // test, and each of them can return early.
  auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
  QApplication::setPalette(palette);
  makeUI(base_);
  const QColor window = QApplication::palette().color(QPalette::Window);
  // Hints are drawn in the placeholder colour over the window.
  QColor hint = QApplication::palette().color(QPalette::PlaceholderText);
  // The hint colour may be partly transparent, so it is first mixed with the window behind it,
  // channel by channel. With an alpha of 0.5, a channel of 1.0 over 0.2 comes to 0.6. Comparing
  // the unmixed colour would give a better contrast than the eye sees.
  const double a = hint.alphaF();
  hint = QColor::fromRgbF(float(hint.redF() * a + window.redF() * (1 - a)),
                          float(hint.greenF() * a + window.greenF() * (1 - a)),
                          float(hint.blueF() * a + window.blueF() * (1 - a)));
  QVERIFY2(contrastRatio(hint, window) >= 4.5,
           qPrintable(QString::number(contrastRatio(hint, window))));
  const double link = contrastRatio(QApplication::palette().color(QPalette::Link), window);
  QVERIFY2(link >= 4.5, qPrintable(QString::number(link)));
  // The outline of an unchecked box, as drawn.
  auto* flag = box("devMode");
  QVERIFY(!flag->isChecked());
  // The window is never shown here, so no layout has given the box its size. At its size hint the
  // whole box and label are drawn into the picture.
  flag->resize(flag->sizeHint());
  const QImage drawn = flag->grab().toImage();
  QStyleOptionButton option;
  option.initFrom(flag);
  // Asks the style where the little square lies within the widget. The picture is read at these
  // coordinates, which fits as long as one widget unit is one pixel.
  const QRect indicator =
      flag->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, flag);
  // 1 is the ratio of two equal colours, so it stands for no visible outline. The loops keep the
  // strongest contrast found along the upper and left edges, which means rounded corners and
  // softened pixels do not count against the box.
  double outline = 1;
  for (int x = indicator.left(); x <= indicator.right(); ++x) {
    outline = std::max(
        outline, contrastRatio(drawn.pixelColor(x, indicator.center().y() - indicator.height() / 2),
                               window));
  }
  for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
    outline = std::max(outline, contrastRatio(drawn.pixelColor(indicator.left(), y), window));
  }
  QVERIFY2(outline >= 3, qPrintable(QString::number(outline)));
}

void SettingsTest::focusIsVisible_data() {
  QTest::addColumn<QPalette>("palette");
  QTest::addColumn<QString>("control");
  for (const auto& [theme, palette] :
       {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
    QTest::addRow("%s, text field", theme) << palette << "workDir";
    QTest::addRow("%s, spin box", theme) << palette << "scanWindow";
    QTest::addRow("%s, coloured button", theme) << palette << "resetSettingsButton";
  }
}

void SettingsTest::focusIsVisible() {
  QFETCH(QPalette, palette);
  QFETCH(QString, control);
  const QPalette before = QApplication::palette();
  QApplication::setPalette(palette);
  makeUI(base_);
  w_->window->show();
  QVERIFY(QTest::qWaitForWindowExposed(w_->window.get()));
  w_->tabs()->setCurrentWidget(find<QWidget>("settingsPane"));
  auto* widget = find<QWidget>(control.toLatin1());
  // The control may be on a settings page that is not showing, where it could neither take the
  // focus nor be seen.
  reveal(widget);
  find<QLineEdit>("channel")->setFocus();
  QTRY_VERIFY(!widget->hasFocus());
  const QImage unfocused = widget->grab().toImage();
  // Gives the focus as the Tab key would, since a style may draw its focus mark only for the
  // keyboard. The wait makes sure that the second picture is not taken too early.
  widget->setFocus(Qt::TabFocusReason);
  QTRY_VERIFY(widget->hasFocus());
  const QImage focused = widget->grab().toImage();
  // Both pictures are taken by now, so the palette can go back before the comparisons, which may
  // return early.
  QApplication::setPalette(before);
  QCOMPARE(focused.size(), unfocused.size());
  // The edge of the control changes, to a colour that stands out against the window.
  const QPoint edge(focused.width() / 2, 0);
  QVERIFY(focused.pixelColor(edge) != unfocused.pixelColor(edge));
  const double seen = contrastRatio(focused.pixelColor(edge), palette.color(QPalette::Window));
  QVERIFY2(seen >= 3, qPrintable(QString::number(seen)));
}

void SettingsTest::startAtLogin_data() {
  QTest::addColumn<bool>("entryCanBeWritten");
  QTest::newRow("written") << true;
  QTest::newRow("cannot be written") << false;
}

void SettingsTest::startAtLogin() {
  QFETCH(bool, entryCanBeWritten);
  // Does nothing unless the entry is refused, when it is replaced by the function that lifts the
  // refusal. The guard below can then call it in both cases. It holds `allow` by reference, so
  // `allow` has to be declared first.
  std::function<void()> allow = [] {};
  if (!entryCanBeWritten) {
    allow = refuseLoginEntry(folders_);
  }
  const auto allowAgain = qScopeGuard([&allow] { allow(); });
  makeUI(base_);
  auto* startAtLogin = box("startAtLogin");
  QCOMPARE(startAtLogin->text(), QString("Start Vantrel when I log in"));
  QVERIFY(!startAtLogin->isChecked());
  w_->window->show();
  QVERIFY(QTest::qWaitForWindowExposed(w_->window.get()));
  w_->tabs()->setCurrentWidget(find<QWidget>("settingsPane"));
  // Clicks near the left end, on the box itself. The default is the middle of the widget, which
  // can lie beyond the label once the window is laid out, and a check box reacts only on its box
  // and text.
  QTest::mouseClick(startAtLogin, Qt::LeftButton, {}, QPoint(8, startAtLogin->height() / 2));
  if (!entryCanBeWritten) {
    QVERIFY2(status().startsWith("Not saved: "), qPrintable(status()));
    // When the entry cannot be written, the box and the file both go back to off, so the pane does
    // not claim a start at login that will not happen.
    QVERIFY(!startAtLogin->isChecked());
    QVERIFY(!fileConfig().startAtLogin);
    return;
  }
  QCOMPARE(status(), QString("Saved"));
  QVERIFY(startAtLogin->isChecked());
  QVERIFY(fileConfig().startAtLogin);
  QVERIFY(hasLoginEntry(folders_));
  // Reset settings takes the entry away with the setting.
  dialogs_->answers = {true};
  QTest::mouseClick(find<QPushButton>("resetSettingsButton"), Qt::LeftButton);
  QVERIFY(!startAtLogin->isChecked());
  QVERIFY(!hasLoginEntry(folders_));
}

void SettingsTest::unreadFileIsReplacedOnlyWhenAsked() {
  makeUI(base_);
  // Puts the keeper into the state of having kept a settings file that could not be read. The file
  // is then filled with such text, and from here the test reads it raw until it is replaced.
  w_->controller->settingsKeeper().setConfigKept(true);
  const std::string kept = "{ settings that could not be read }";
  std::ofstream(cfgPath_) << kept;
  const auto fileText = [&] {
    std::ifstream in(cfgPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Leaving a field unchanged writes nothing and asks nothing.
  QTest::keyClick(spin("scanWindow"), Qt::Key_Return);
  QVERIFY(dialogs_->shown.isEmpty());
  type(spin("scanWindow"), "12");
  // The first Enter is declined and must leave the file byte for byte as it was. The 12 stays in
  // the box, so the second Enter asks again, and that answer allows the replacement.
  dialogs_->answers = {false, true};
  QTest::keyClick(spin("scanWindow"), Qt::Key_Return);
  QCOMPARE(dialogs_->defaults, QStringList{"Replace settings file: no"});
  QCOMPARE(fileText(), kept);
  QCOMPARE(status(), QString("Not saved: the settings file that could not be read was kept"));
  QTest::keyClick(spin("scanWindow"), Qt::Key_Return);
  QCOMPARE(status(), QString("Saved"));
  QCOMPARE(fileConfig().scanWindowMinutes, 12);
  // The mark goes once the file has been replaced, since there is no unread file left to protect.
  QVERIFY(!w_->controller->settingsKeeper().configKept());
}

void SettingsTest::windowPlaceIsKept() {
  makeUI(base_);
  QWidget* window = w_->window.get();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  window->setGeometry(QRect(QPoint(40, 30), QSize(780, 560)));
  // The window system may apply the new size later, so it is waited for. The geometry is then read
  // back instead of assumed, because the position may not be the one asked for.
  QTRY_COMPARE(window->size(), QSize(780, 560));
  const QRect kept = window->geometry();
  window->hide();
  w_.reset();
  const Config before = fileConfig();
  // Built directly and not with makeUI, which would write the settings file again and spoil the
  // comparison at the end. The equal file shows that the place of the window is not stored among
  // the settings.
  w_ = std::make_unique<WindowUnderTest>(folders_, QString::fromStdString(cfgPath_.string()),
                                         before);
  QCOMPARE(w_->window->size(), QSize(780, 560));
  QCOMPARE(w_->window->geometry(), kept);
  QCOMPARE(fileConfig(), before);  // config.json keeps its keys
}

void SettingsTest::fitsASmallScreen() {
  makeUI(base_);
  // The pane alone, as the tab of an 800x600 window shows it.
  AppController& c = *w_->controller;
  SettingsPane pane(c.settingsKeeper(), c.channelCheck(), c.intro(), c.signIn(), c.history(),
                    *dialogs_, folders_.data);
  pane.resize(800, 560);
  pane.show();
  QVERIFY(QTest::qWaitForWindowExposed(&pane));
  QVERIFY(pane.minimumSizeHint().width() <= 800);
  QVERIFY(pane.minimumSizeHint().height() <= 560);
  auto* pages = pane.findChild<QStackedWidget*>("settingsPages");
  auto* categories = pane.findChild<QListWidget*>("settingsCategories");
  QCOMPARE(categories->count(), pages->count());
  QCOMPARE(categories->item(0)->text(), QString("Channel and schedule"));
  QCOMPARE(categories->item(categories->count() - 1)->text(), QString("Start over"));
  // The list stays beside the pages, each of which is scrolled on its own.
  QVERIFY(categories->geometry().right() < pages->geometry().left());
  int controls = 0;
  for (int page = 0; page < pages->count(); ++page) {
    categories->setCurrentRow(page);
    QCOMPARE(pages->currentIndex(), page);
    auto* scroll = qobject_cast<QScrollArea*>(pages->currentWidget());
    // Lets the layout of the page just turned to settle, as the positions measured below would
    // otherwise be out of date.
    QCoreApplication::processEvents();
    const QRect viewport = scroll->viewport()->rect();
    for (auto* w : scroll->widget()->findChildren<QWidget*>()) {
      // Picks what the user can operate: text fields, buttons, check boxes and spin boxes. The
      // line edit inside a spin box is left out, because the spin box around it is counted
      // already.
      const bool control =
          (qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w->parent())) ||
          qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w);
      if (!control || !w->isVisibleTo(&pane)) {
        continue;
      }
      ++controls;
      // Scrolled so that the control stands in the middle, as far as the scroll bar goes.
      const int top = w->mapTo(scroll->widget(), QPoint(0, 0)).y();
      // `top` is measured in the scrolled content. A control 30 high at 700, in a viewport 500
      // high, gives 700 - 235 = 465. The scroll bar limits the value to its range, so controls
      // near either end stay off the middle. Nothing is scrolled sideways, so a control that is
      // too wide fails the check below.
      scroll->verticalScrollBar()->setValue(top - (viewport.height() - w->height()) / 2);
      QCoreApplication::processEvents();
      const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
      QVERIFY2(viewport.contains(at), qPrintable(w->objectName() + " falls off the pane " +
                                                 QString("%1,%2 %3x%4 in %5x%6")
                                                     .arg(at.x())
                                                     .arg(at.y())
                                                     .arg(at.width())
                                                     .arg(at.height())
                                                     .arg(viewport.width())
                                                     .arg(viewport.height())));
    }
  }
  // Guards the loop itself: if the filter above matched next to nothing, the test would pass
  // without having checked the controls.
  QVERIFY(controls > 20);
}

// Makes the main function with a QApplication, which widgets need. The class with Q_OBJECT is
// declared in a .cpp file, so the output of moc has to be included after it, or the class would
// not link.
QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
