#include <QTest>

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <fstream>
#include <optional>

#ifdef _WIN32
#include <windows.h>
// Needs the types of <windows.h>.
#include <shellapi.h>
#endif

#include "app/build_info.h"
#include "app/start_at_login_internal.h"
#include "tests/support/files.h"

using namespace vantrel;
using namespace vantrel::testing;
using State = StartAtLogin::State;

namespace {

#ifndef _WIN32
// A program that writes the arguments it was started with, one a line, to $VANTREL_ARGS_OUT.
fs::path makeRecorder(const fs::path& dir) {
  // The script lists its own path first, then its arguments. It writes to a second name and
  // renames it at the end, so whoever waits for the file finds it complete or not at all.
  fs::create_directories(dir);
  const fs::path program = dir / "vantrel";
  std::ofstream(program) << "#!/bin/sh\n"
                            "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done "
                            "> \"$VANTREL_ARGS_OUT.tmp\"\n"
                            "mv \"$VANTREL_ARGS_OUT.tmp\" \"$VANTREL_ARGS_OUT\"\n";
  // A file made by a stream is not executable, and the launcher could not start it.
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

struct Run {
  // Stays -1 for anything but a normal exit: a program that is not installed, does not finish or
  // crashes. The output then says what went wrong, as far as it is known.
  int exitCode = -1;
  QString output;
};

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}) {
  const QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) {
    return {-1, program + " is not installed (scripts/install-deps.sh installs it)"};
  }
  QProcess p;
  if (!env.isEmpty()) {
    p.setProcessEnvironment(env);
  }
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(path, args);
  if (!p.waitForFinished(30000)) {
    return {-1, program + " did not finish"};
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromLocal8Bit(p.readAll())};
}
#endif

// The program's arguments, label and start flag of a property list, read as XML.
QStringList plistArguments(const std::string& plist, QString& label, bool& runAtLoad) {
  // label and runAtLoad are written only when found, so the caller must set them beforehand.
  // Reading the text resolves escapes such as "&amp;", which makes the result comparable with the
  // plain path.
  QXmlStreamReader xml(QByteArray::fromStdString(plist));
  QStringList args;
  // The last key read. A property list puts a value after its key, and all strings of the array
  // follow "ProgramArguments", so each of them is taken as an argument.
  QString key;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) {
      continue;
    }
    if (xml.name() == QLatin1String("key")) {
      key = xml.readElementText();
    } else if (xml.name() == QLatin1String("string") && key == QLatin1String("Label")) {
      label = xml.readElementText();
    } else if (xml.name() == QLatin1String("string") && key == QLatin1String("ProgramArguments")) {
      args << xml.readElementText();
    } else if (xml.name() == QLatin1String("true") && key == QLatin1String("RunAtLoad")) {
      runAtLoad = true;
    }
  }
  // atEnd() is also true after an error, so the loop ends either way. The error is returned as the
  // only argument, and the caller's comparison then shows it.
  if (xml.hasError()) {
    return {QStringLiteral("XML error: ") + xml.errorString()};
  }
  return args;
}

}  // namespace

class StartAtLoginTest : public QObject {
  Q_OBJECT

 private slots:
  void init();

#ifdef _WIN32
  void cleanup();
  void runKeyStartsTheProgram_data();
  void runKeyStartsTheProgram();
  void switchedOffInTheStartupSettings();
  void movedProgramMakesTheRunKeyStale();
#else
  void sessionStartsTheProgram_data();
  void sessionStartsTheProgram();
  void refusesPathsNoSessionCanStart_data();
  void refusesPathsNoSessionCanStart();
  void switchedOffOnTheDesktop_data();
  void switchedOffOnTheDesktop();
  void movedProgramMakesItStale();
  void entryUnderTheOldName_data();
  void entryUnderTheOldName();
  void oldNameGoesWithEitherChoice();
  void withoutXdgConfigHome();
  void failures();
#endif
  void launchAgent_data();
  void launchAgent();

 private:
  // Deletes its folder when init() replaces it; the paths below all lie inside.
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
  fs::path entries_;  // the folder of login entries
  fs::path entryFile_;
  fs::path oldEntryFile_;  // the name earlier versions gave the entry
};

void StartAtLoginTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  root_ = fs::path(tmp_->path().toStdString());
  entries_ = root_ / "config" / "autostart";
  entryFile_ = entries_ / (std::string(appId) + ".desktop");
  oldEntryFile_ = entries_ / "vantrel.desktop";
}

#ifdef _WIN32

namespace {

constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t approvedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The command line in the Run value, or nullopt when there is none.
std::optional<std::wstring> runValue() {
  wchar_t data[4096] = {};
  DWORD bytes = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, runKey, L"Vantrel", RRF_RT_REG_SZ, nullptr, data, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

// The arguments a program started with `command` is given, split as Windows splits them.
QStringList splitCommand(const std::wstring& command) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(command.c_str(), &count);
  QStringList out;
  for (int i = 0; i < count; ++i) {
    out << QString::fromWCharArray(args[i]);
  }
  LocalFree(args);
  return out;
}

}  // namespace

// The test prefix is the tests' own; no other test writes this value.
void StartAtLoginTest::cleanup() {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, runKey, L"Vantrel");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, approvedKey, L"Vantrel");
}

void StartAtLoginTest::runKeyStartsTheProgram_data() {
  QTest::addColumn<QString>("folder");
  QTest::newRow("plain") << "bin";
  QTest::newRow("blanks") << "My Programs/Vantrel  app";
  QTest::newRow("quote and percent") << "it's 100% (1) & <2>; #3 ~ back^slash";
  QTest::newRow("not ASCII") << "Vidéos/日本";
}

// The session starts what the Run value names, with --hidden, whatever the path holds.
void StartAtLoginTest::runKeyStartsTheProgram() {
  QFETCH(QString, folder);
  cleanup();
  const fs::path program = root_ / pathFromUtf8(folder.toStdString()) / "vantrel.exe";
  StartAtLogin entry(fs::path(), program);
  QCOMPARE(entry.state(), State::absent);

  auto set = entry.set(true);
  QVERIFY2(set.has_value(), set ? "" : set.error().text().c_str());
  QCOMPARE(entry.location(),
           std::string("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Vantrel"));
  QCOMPARE(entry.state(), State::current);
  const auto command = runValue();
  QVERIFY(command.has_value());
  QCOMPARE(splitCommand(*command),
           (QStringList{QString::fromStdWString(program.wstring()), QStringLiteral("--hidden")}));

  QVERIFY(entry.set(false).has_value());
  QVERIFY(!runValue());
  QCOMPARE(entry.state(), State::absent);
  QVERIFY(entry.set(false).has_value());  // nothing to remove is fine

  auto unknown = StartAtLogin(fs::path(), fs::path()).set(true);
  QVERIFY(!unknown);
  QCOMPARE(unknown.error().text(),
           std::string("start at login: the program's own path is unknown"));
}

// The Startup settings switch an entry off beside the Run key; the value stays.
void StartAtLoginTest::switchedOffInTheStartupSettings() {
  cleanup();
  const StartAtLogin entry(fs::path(), root_ / "bin" / "vantrel.exe");
  QVERIFY(entry.set(true).has_value());
  const BYTE off[12] = {3};
  QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, approvedKey, L"Vantrel", REG_BINARY, off, sizeof off),
           LSTATUS(ERROR_SUCCESS));
  QCOMPARE(entry.state(), State::absent);
  QVERIFY(runValue().has_value());

  // Ticking the box again starts it at login again.
  QVERIFY(entry.set(true).has_value());
  QCOMPARE(entry.state(), State::current);
}

void StartAtLoginTest::movedProgramMakesTheRunKeyStale() {
  cleanup();
  const StartAtLogin before(fs::path(), root_ / "old place" / "vantrel.exe");
  QVERIFY(before.set(true).has_value());
  const StartAtLogin now(fs::path(), root_ / "bin" / "vantrel.exe");
  QCOMPARE(now.state(), State::stale);
  QVERIFY(now.set(true).has_value());
  QCOMPARE(now.state(), State::current);
  QCOMPARE(before.state(), State::stale);
}

#else

// Each folder becomes part of the program's path, which has to survive the quoting of the entry
// and the launcher's reading of it.
void StartAtLoginTest::sessionStartsTheProgram_data() {
  QTest::addColumn<QString>("folder");
  QTest::newRow("plain") << "bin";
  // Two blanks in a row show whether the path is split at blanks or joined again with one.
  QTest::newRow("blanks") << "My Programs/Vantrel  app";
  // Holds the characters that need escaping inside quotes, such as the quote, "$", "`" and the
  // backslash. There is no "/" in it, so it is a single folder.
  QTest::newRow("shell characters") << "it's \"q\" $HOME `date` back\\slash (1) & <2>; #3 ~*?|";
  QTest::newRow("not ASCII") << "Vidéos/日本";
}

// The desktop's own launcher reads the entry and starts the program with --hidden, whatever
// the path holds.
void StartAtLoginTest::sessionStartsTheProgram() {
  QFETCH(QString, folder);
  const fs::path program = makeRecorder(root_ / pathFromUtf8(folder.toStdString()));
  StartAtLogin entry(entries_, program);
  QCOMPARE(entry.state(), State::absent);

  auto set = entry.set(true);
  // error() has a meaning only after a failure, so the message is chosen by the result.
  QVERIFY2(set.has_value(), set ? "" : set.error().text().c_str());
  QCOMPARE(entry.location(), entryFile_.string());
  QCOMPARE(entry.state(), State::current);
  QCOMPARE(modeOf(entryFile_), 0600u);
  // set() had to create this folder, and its owner alone may enter it.
  QCOMPARE(modeOf(entryFile_.parent_path()), 0700u);
  const QString file = QString::fromStdString(entryFile_.string());
  const Run valid = run(QStringLiteral("desktop-file-validate"), {file});
  // The validator may print remarks and still exit with 0, so its output must be empty too.
  QVERIFY2(valid.exitCode == 0 && valid.output.isEmpty(), qPrintable(valid.output));

  const QString out = tmp_->filePath(QStringLiteral("args"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // HOME and XDG_CONFIG_HOME lead into the temporary folder, which keeps the launcher away from
  // the settings of whoever runs the test. The recorder inherits VANTREL_ARGS_OUT through the
  // launcher.
  env.insert(QStringLiteral("HOME"), QString::fromStdString((root_ / "home").string()));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"),
             QString::fromStdString((root_ / "config").string()));
  env.insert(QStringLiteral("VANTREL_ARGS_OUT"), out);
  const Run launched = run(QStringLiteral("gio"), {QStringLiteral("launch"), file}, env);
  QVERIFY2(launched.exitCode == 0, qPrintable(launched.output));
  // The launcher can return before the script has written its file, so the content is polled. The
  // first line is the program's path, which must match to the byte, the second its one argument.
  QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(slurp(out.toStdString())),
                            QString::fromStdString(program.string() + "\n--hidden\n"), 20000);

  QVERIFY(entry.set(false).has_value());
  QVERIFY(!fs::exists(entryFile_));
  QCOMPARE(entry.state(), State::absent);
  QVERIFY(entry.set(false).has_value());  // nothing to remove is fine
}

// In an Exec line "%" starts a field code, and a line break would end the line.
void StartAtLoginTest::refusesPathsNoSessionCanStart_data() {
  QTest::addColumn<QString>("folder");
  QTest::newRow("percent") << "100% sure";
  QTest::newRow("line break") << "two\nlines";
}

void StartAtLoginTest::refusesPathsNoSessionCanStart() {
  QFETCH(QString, folder);
  // The program exists and can be run, so only its path can be the reason for the refusal.
  const fs::path program = makeRecorder(root_ / pathFromUtf8(folder.toStdString()));
  auto set = StartAtLogin(entries_, program).set(true);
  QVERIFY(!set);
  QCOMPARE(set.error().text(),
           "start at login: a desktop session cannot start a program whose path holds \"%\" or "
           "a control character: " +
               program.string());
  // The refusal must come before anything is written, and leave no part of an entry.
  QVERIFY(!fs::exists(entryFile_));
  QCOMPARE(StartAtLogin(entries_, program).state(), State::absent);
}

// Each row replaces "from" by "to" in a fresh entry and gives the state expected afterwards.
void StartAtLoginTest::switchedOffOnTheDesktop_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<QString>("to");
  QTest::addColumn<int>("state");
  QTest::newRow("hidden") << "Terminal=false\n"
                          << "Terminal=false\nHidden=true\n"
                          << int(State::absent);
  // The blanks around "=" are allowed in a desktop entry, so the value must be recognised with
  // them.
  QTest::newRow("switched off in the GNOME settings")
      << "X-GNOME-Autostart-enabled=true"
      << "X-GNOME-Autostart-enabled = false" << int(State::absent);
  // Hidden counts only in the entry's main group. Here it does not switch the entry off, but the
  // text is no longer what set() writes, so the state is stale and not absent.
  QTest::newRow("hidden in another group")
      << "X-GNOME-Autostart-enabled=true\n"
      << "X-GNOME-Autostart-enabled=true\n[Desktop Action x]\nHidden=true\n"
      << int(State::stale);
}

// Desktops switch an autostart entry off by marking the file; the file stays.
void StartAtLoginTest::switchedOffOnTheDesktop() {
  QFETCH(QString, from);
  QFETCH(QString, to);
  QFETCH(int, state);
  StartAtLogin entry(entries_, makeRecorder(root_ / "bin"));
  QVERIFY(entry.set(true).has_value());
  const std::string text = slurp(entryFile_);
  // Must be found, or replace() would throw. from.size() counts UTF-16 units and the string counts
  // bytes; the two agree because the rows are plain ASCII.
  const size_t at = text.find(from.toStdString());
  QVERIFY(at != std::string::npos);
  std::ofstream(entryFile_, std::ios::trunc)
      << std::string(text).replace(at, from.size(), to.toStdString());
  QCOMPARE(int(entry.state()), state);

  // Ticking the box again starts it at login again.
  QVERIFY(entry.set(true).has_value());
  QCOMPARE(entry.state(), State::current);
  // set(true) writes the entry anew, so nothing of the desktop's mark is left.
  QCOMPARE(slurp(entryFile_), text);
}

void StartAtLoginTest::movedProgramMakesItStale() {
  // Nothing exists at this path, so set() must not depend on the program being there.
  const StartAtLogin before(entries_, root_ / "old place" / "vantrel");
  QVERIFY(before.set(true).has_value());
  const StartAtLogin now(entries_, makeRecorder(root_ / "bin"));
  QCOMPARE(now.state(), State::stale);
  QVERIFY(now.set(true).has_value());
  QCOMPARE(now.state(), State::current);
  // Both objects look at the same file, so writing it for one program makes it stale for the
  // other.
  QCOMPARE(before.state(), State::stale);
}

void StartAtLoginTest::entryUnderTheOldName_data() {
  QTest::addColumn<QString>("old");   // what the entry under the old name is
  QTest::addColumn<bool>("alsoNew");  // an entry under the app id is there too
  QTest::addColumn<int>("state");
  // An entry that was switched off must stay off after the move, and one of a moved program must
  // stay stale: the move is not a new choice by the user.
  QTest::newRow("on") << "this program" << false << int(State::current);
  QTest::newRow("switched off on the desktop") << "switched off" << false << int(State::absent);
  QTest::newRow("of a program that has moved") << "moved" << false << int(State::stale);
  QTest::newRow("beside the entry under the app id")
      << "this program" << true << int(State::current);
}

// Start at login that was set up under the old name goes on working under the app id, as the
// user left it; the session never finds two entries.
void StartAtLoginTest::entryUnderTheOldName() {
  QFETCH(QString, old);
  QFETCH(bool, alsoNew);
  QFETCH(int, state);
  const fs::path program = makeRecorder(root_ / "bin");
  // The text comes from the same function as a real entry, only with a different path for the
  // program that has moved.
  auto oldText = autostartEntry(old == "moved" ? root_ / "old place" / "vantrel" : program);
  QVERIFY(oldText.has_value());
  if (old == "switched off") {
    *oldText += "Hidden=true\n";
  }
  fs::create_directories(entries_);
  std::ofstream(oldEntryFile_) << *oldText;
  const std::string newText = *autostartEntry(program);
  if (alsoNew) {
    std::ofstream(entryFile_) << newText;
  }

  const StartAtLogin entry(entries_, program);
  auto moved = entry.moveOldEntry();
  QVERIFY2(moved.has_value(), moved ? "" : moved.error().text().c_str());
  // The result names the old file that was taken away.
  QCOMPARE(*moved, oldEntryFile_.string());
  QVERIFY(!fs::exists(oldEntryFile_));
  // Without a new entry, the old text is carried over to the byte, with its mark if it was
  // switched off. With one, the new entry is kept and the old is dropped.
  QCOMPARE(slurp(entryFile_), alsoNew ? newText : *oldText);
  QCOMPARE(int(entry.state()), state);
  // A second call finds nothing to move, which is success with an empty name and not an error.
  moved = entry.moveOldEntry();
  QVERIFY(moved.has_value() && moved->empty());
}

// An old entry that comes back, as from an older copy started once, is taken away with either
// choice in the settings.
void StartAtLoginTest::oldNameGoesWithEitherChoice() {
  const StartAtLogin entry(entries_, makeRecorder(root_ / "bin"));
  // The order matters: the first pass leaves an entry under the app id, so the second starts with
  // both files and must remove both.
  for (const bool on : {true, false}) {
    fs::create_directories(entries_);
    std::ofstream(oldEntryFile_) << *autostartEntry(root_ / "bin" / "vantrel");
    QVERIFY(entry.set(on).has_value());
    QVERIFY(!fs::exists(oldEntryFile_));
    // After true only the new entry is left, after false none.
    QCOMPARE(fs::exists(entryFile_), on);
  }
}

void StartAtLoginTest::withoutXdgConfigHome() {
  // Where the entry goes is resolved from the environment by userFolders(), which this test is
  // about: it alone sets the environment, and takes it back.
  const QByteArray home = qgetenv("HOME");
  const QByteArray config = qgetenv("XDG_CONFIG_HOME");
  // A failing check returns from the test early, and the guard puts the environment back then too.
  const auto restore = qScopeGuard([&] {
    qputenv("HOME", home);
    // A null value means the variable was not set at all, unlike an empty one. It then stays
    // unset, as the test leaves it.
    if (!config.isNull()) {
      qputenv("XDG_CONFIG_HOME", config);
    }
  });
  qputenv("HOME", QByteArray::fromStdString((root_ / "home").string()));
  qunsetenv("XDG_CONFIG_HOME");
  // userFolders() must be called after the environment has changed, as its answer depends on it.
  // Without XDG_CONFIG_HOME the folder is ".config" below HOME.
  const StartAtLogin entry(userFolders().loginEntries, makeRecorder(root_ / "bin"));
  QVERIFY(entry.set(true).has_value());
  const fs::path file =
      root_ / "home" / ".config" / "autostart" / (std::string(appId) + ".desktop");
  QCOMPARE(entry.location(), file.string());
  QVERIFY(fs::exists(file));
  QCOMPARE(entry.state(), State::current);
  QVERIFY(entry.set(false).has_value());
  QVERIFY(!fs::exists(file));
}

void StartAtLoginTest::failures() {
  auto unknown = StartAtLogin(entries_, fs::path()).set(true);
  QVERIFY(!unknown);
  QCOMPARE(unknown.error().text(),
           std::string("start at login: the program's own path is unknown"));
  QCOMPARE(StartAtLogin(entries_, fs::path()).state(), State::absent);

  // No folder of login entries is known: nothing is written, and no entry is there.
  const StartAtLogin nowhere(fs::path(), makeRecorder(root_ / "bin"));
  auto unplaced = nowhere.set(true);
  QVERIFY(!unplaced);
  QCOMPARE(unplaced.error().text(),
           std::string("start at login: the user's configuration folder is unknown"));
  QCOMPARE(nowhere.state(), State::absent);

  // A file where the autostart folder belongs.
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "autostart") << "x";
  auto blocked = StartAtLogin(entries_, makeRecorder(root_ / "bin")).set(true);
  QVERIFY(!blocked);
  QVERIFY2(blocked.error().text().starts_with("start at login: mkdir " +
                                              (root_ / "config" / "autostart").string()),
           blocked.error().text().c_str());

  // An entry that cannot be removed is reported, not passed over.
  fs::remove(root_ / "config" / "autostart");
  fs::create_directories(entryFile_ / "x");
  auto removed = StartAtLogin(entries_, makeRecorder(root_ / "bin")).set(false);
  QVERIFY(!removed);
  QVERIFY2(removed.error().text().starts_with("start at login: remove " + entryFile_.string()),
           removed.error().text().c_str());
}

#endif

void StartAtLoginTest::launchAgent_data() {
  QTest::addColumn<QString>("program");
  QTest::newRow("in a bundle") << "/Applications/Vantrel.app/Contents/MacOS/Vantrel";
  // These characters have a meaning in XML, so the path comes back unchanged only if they were
  // escaped.
  QTest::newRow("markup characters") << "/Users/a&b/<x> \"y\" 'z'/Vantrel";
}

// The property list launchd reads on macOS, read back as XML.
void StartAtLoginTest::launchAgent() {
  QFETCH(QString, program);
  QString label;
  // Starts as false, so it is true at the end only if the flag was found after its key.
  bool runAtLoad = false;
  // The namespace is needed because this test has the same name as the function and would hide it.
  // Only text is made and read, so no launchd is involved.
  const QStringList args =
      plistArguments(vantrel::launchAgent(pathFromUtf8(program.toStdString())), label, runAtLoad);
  // The list holds the program and the one argument, as in the desktop entry, and nothing else.
  QCOMPARE(args, (QStringList{program, QStringLiteral("--hidden")}));
  QCOMPARE(label, QString::fromLatin1(appId));
  QVERIFY(runAtLoad);
}

// Gives the test a QCoreApplication, enough to run processes and wait for them without a display.
QTEST_GUILESS_MAIN(StartAtLoginTest)
#include "tst_start_at_login.moc"
