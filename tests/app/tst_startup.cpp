/*
 * Checks how the program starts and ends, on two levels. Some tests call startCore in their own
 * process, on folders below a temporary root that init() renews, and compare the settings, files
 * and log messages it leaves; shutdownCore then ends that session, so that a further startCore on
 * the same folders shows what the next start makes of them. Others run the real executable through
 * QProcess and watch its exit code, log file and session mark. Where a test sends a signal, it
 * first waits for a sign in the files that the program has come far enough.
 */
#include <QTest>

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <csignal>
#endif
#include <fstream>
#include <vector>

#include "app/build_info.h"
#include "app/command_line_internal.h"
#include "app/folders.h"
#include "app/start_at_login.h"
#include "app/startup.h"
#include "tests/support/files.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Ends what startCore began, as the program does once no run is left: everything cancelled,
// the session ended and the log closed.
void shutdownCore(Core& core) {
  // The log closes last: after close() a message no longer reaches the file, as
  // shutdownCancelsAndClosesTheLog checks, so whatever is logged on the way down has to come
  // before it.
  if (core.cancel) {
    core.cancel();
  }
  endSession(core);
  if (core.logger) {
    core.logger->close();
  }
}

// How a test ends the program: as a crash does, as the system asks a program to end (SIGTERM;
// on Windows the end of the session), or as Ctrl+C in its terminal does (POSIX only).
enum class End { killed, asked, interrupted };

void endProgram(const QProcess& vantrel, End how) {
  // The program must still be running: processId() is 0 otherwise, and kill() takes 0 for the
  // caller's own process group. This function only sends the request; the caller waits for the end
  // and judges the exit status.
  const qint64 pid = vantrel.processId();
  if (how == End::killed) {
    QVERIFY(killHard(pid));
    return;
  }
#ifdef _WIN32
  // With `killed` dealt with above, `asked` is what remains here; `interrupted` has no counterpart
  // on Windows and fails the test.
  QVERIFY(how == End::asked);
#else
  if (how == End::interrupted) {
    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGINT), 0);
    return;
  }
#endif
  QVERIFY2(askToEnd(pid), "the program cannot be asked to end");
}

// How often `text` is in the file.
int countIn(const fs::path& file, const std::string& text) {
  const std::string all = slurp(file);
  int n = 0;
  // The search goes on one character after the last hit, not after its end, so overlapping hits
  // count too: "aa" is in "aaa" twice.
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
    ++n;
  }
  return n;
}

// The local time `t` as a log line starts.
std::string logStamp(const QDateTime& t) {
  // The result is 19 characters long, as in "2026-03-10 12:30:00". With the space after it a
  // message starts at offset 20 of its line, which firstStartWritesDefaults relies on.
  return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// What a start after an unexpected end logs, and the Dashboard shows.
QString uncleanEndNotice(const QDateTime& at) {
  // The time is written in the system's own format, so the expected text differs from machine to
  // machine; it must be built by the same call with the same locale and format as the notice
  // itself, or the comparisons fail.
  return QStringLiteral("The last session ended unexpectedly at ") +
         QLocale::system().toString(at, QLocale::ShortFormat);
}

// The folder must exist, as the iterator throws otherwise. The order of the result is unspecified,
// so callers may use its size, or its element when there is just one. Matching by prefix also
// finds a second copy of the same second, whatever its name ends in.
std::vector<fs::path> unusableCopies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("config.json.unusable-")) {
      out.push_back(e.path());
    }
  }
  return out;
}

}  // namespace

// Lets an End stand in a column of a test table and be fetched from it, as
// aKilledSessionIsReportedOnce does. The macro specializes a template of Qt and so has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(End)

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
  // fills the table for its namesake, which then runs once for each row. init() is a name Qt Test
  // knows: it runs before each test function and again before each row, so rows do not see each
  // other's files.
  void init();
  void folders();
#ifndef _WIN32
  void stateFolder_data();
  void stateFolder();
#endif
  void anOldLogMovesOnce();
  void anOldLogThatCannotMoveStays();
  void aSessionThatDidNotEndIsReported_data();
  void aSessionThatDidNotEndIsReported();
  void firstStartWritesDefaults();
  void unusableConfigIsMovedAside_data();
  void unusableConfigIsMovedAside();
  void unreadableConfigIsKept_data();
  void unreadableConfigIsKept();
#ifndef _WIN32
  void configThatIsNoFileHoldsNothingUp();
#endif
  void loadsAValidConfig();
  void videosGoToTheVideosFolder_data();
  void videosGoToTheVideosFolder();
  void namesKeysThatDifferOnlyInCase();
  void removesWritesACrashCutShort();
  void reportsWhatItCannotCreate();
#ifndef _WIN32
  void startAtLoginFollowsTheEntry_data();
  void startAtLoginFollowsTheEntry();
#endif
  void shutdownCancelsAndClosesTheLog();
  void programStartsAndStops();
  void commandLine_data();
  void commandLine();
  void toolkitOptionsAreLeftToQt_data();
  void toolkitOptionsAreLeftToQt();
  void aKilledSessionIsReportedOnce_data();
  void aKilledSessionIsReportedOnce();
#ifndef _WIN32
  void childrenDieWithTheProgram_data();
  void childrenDieWithTheProgram();
#endif

 private:
  // Starts `vantrel` and waits until it has claimed its place and started up: its session
  // mark names it. Its quit signals are handled from then on.
  void startUp(QProcess& vantrel, const QStringList& args, const QProcessEnvironment& env);

  // Owns the folder on disk: when init() assigns a new one, the old object is destroyed and
  // removes the previous test's files.
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
  // Laid out as a user's folders are, but below root_. On Linux, for example, the settings are in
  // config/vantrel, the data in cache/vantrel, the log in state/vantrel and the login entries in
  // config/autostart; folders() compares the two layouts.
  Folders folders_;
  fs::path cfgDir_;
  fs::path logPath_;
  // Holds a start time in UTC, a space, the process number and a newline. It is there while a
  // session runs; a file left over from before is what tells the next start of an unexpected end.
  fs::path markPath_;
};

void StartupTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  // Qt writes paths with forward slashes. The native form is needed because tests compare whole
  // log messages, and the paths in them, as text.
  root_ = pathFromUtf8(QDir::toNativeSeparators(tmp_->path()).toStdString());
  // The settings and state folders exist after this call: tests write a config, a log or a mark
  // straight into them before anything is started.
  folders_ = foldersIn(root_);
  cfgDir_ = folders_.config;
  logPath_ = folders_.state / "vantrel.log";
  markPath_ = folders_.state / "vantrel.running";
}

// A failed check in here returns from this function only, so a caller must ask
// QTest::currentTestFailed() before it goes on.
void StartupTest::startUp(QProcess& vantrel, const QStringList& args,
                          const QProcessEnvironment& env) {
  vantrel.setProcessEnvironment(env);
  vantrel.start(QStringLiteral(VANTREL_EXE), args);
  QVERIFY(vantrel.waitForStarted(10000));
  // The space in front keeps a number from matching the tail of a longer one: without it, process
  // 242 would accept a mark that ends in "4242". A mark left by an earlier session names another
  // process and does not end the wait either.
  const std::string named = " " + std::to_string(vantrel.processId()) + "\n";
  // The wait also ends when the program does, so a start that fails shows at once instead of after
  // 20 seconds. The check that follows tells the two outcomes apart.
  QTRY_VERIFY2_WITH_TIMEOUT(
      slurp(markPath_).ends_with(named) || vantrel.state() == QProcess::NotRunning,
      qPrintable(vantrel.readAllStandardError()), 20000);
  QVERIFY2(vantrel.state() == QProcess::Running,
           qPrintable(QString::fromUtf8(vantrel.readAllStandardError())));
}

// Points the platform's variables below the test's root and compares what userFolders() makes of
// them: which folders it names, which of them it creates and with what rights, and what it falls
// back to when a variable is of no use.
void StartupTest::folders() {
  // userFolders() is what reads the environment: this test alone sets it, and takes it back.
  // The variables are the platform's; Windows keeps the log with the cache.
#ifdef _WIN32
  const std::vector<std::pair<const char*, const char*>> vars = {{"APPDATA", "config"},
                                                                 {"LOCALAPPDATA", "cache"}};
#else
  // Order and number matter further down: on both platforms entry 0 is the settings variable and
  // entry 1 the cache variable, and a size of 4 tells this table from the one for Windows.
  const std::vector<std::pair<const char*, const char*>> vars = {{"XDG_CONFIG_HOME", "config"},
                                                                 {"XDG_CACHE_HOME", "cache"},
                                                                 {"XDG_STATE_HOME", "state"},
                                                                 {"HOME", "home"}};
#endif
  std::vector<std::pair<const char*, QByteArray>> saved;
  saved.reserve(vars.size());
  for (const auto& [name, folder] : vars) {
    saved.emplace_back(name, qgetenv(name));
  }
  // A guard, because a failing check returns from the middle of the test and the variables must be
  // put back then too. It refers to `saved`, which is declared before it and therefore outlives
  // it.
  const auto restore = qScopeGuard([&saved] {
    for (const auto& [name, value] : saved) {
      // qgetenv gives a null array for a variable that is not set and an empty one for a variable
      // set to nothing; the difference decides between removing it and setting it to an empty
      // value.
      if (value.isNull()) {
        qunsetenv(name);
      } else {
        qputenv(name, value);
      }
    }
  });
  // The environment holds bytes, not text, so the path goes through QString into the local
  // encoding; the letter beyond ASCII in the folder's name puts this to the test.
  const auto setTo = [](const char* name, const fs::path& value) {
    qputenv(name, QString::fromStdString(pathToUtf8(value)).toLocal8Bit());
  };
  // A user's folders may have spaces and letters beyond ASCII in their names.
  const fs::path home = root_ / pathFromUtf8("Zoë Streams");
  for (const auto& [name, folder] : vars) {
    setTo(name, home / folder);
  }
  const Folders user = userFolders();
  QCOMPARE(user.config, home / "config" / "vantrel");
  QVERIFY(fs::is_directory(user.config));
  if (posixModes) {
    QCOMPARE(modeOf(user.config), 0700u);
    QCOMPARE(modeOf(home / "config"), 0700u);  // missing parents too
    QCOMPARE(modeOf(user.state), 0700u);
  }
  QCOMPARE(user.data, home / "cache" / "vantrel");
  QCOMPARE(user.managedBin, home / "cache" / "vantrel" / "bin");
  QVERIFY(fs::is_directory(user.state));
  // True for the POSIX table alone, where the log has a folder of its own and is not kept with the
  // cache. With the state elsewhere, it can also be seen that the cache folder was only named and
  // not made.
  if (vars.size() == 4) {
    QCOMPARE(user.loginEntries, home / "config" / "autostart");
    QCOMPARE(user.state, home / "state" / "vantrel");
    QVERIFY(!fs::exists(home / "cache"));  // the data folder is not created
  }
  // New settings deliver to the desktop's Videos folder, which is not created before a save.
#ifdef _WIN32
  const fs::path videos =
      pathFromUtf8(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString());
#else
  // HOME itself points to the folder "home" below this base, hence the name twice in a row.
  const fs::path videos = home / "home" / "Videos";
  QVERIFY(!fs::exists(videos));
#endif
  QCOMPARE(user.videos, videos / "Vantrel");
  // foldersIn() need not agree on the Videos folder, which comes from the desktop, so that field
  // is taken over first; the comparison then covers the remaining ones.
  Folders laidOut = foldersIn(home);
  laidOut.videos = user.videos;
  QCOMPARE(user, laidOut);  // the tests' folders are laid out as a user's

  const fs::path exe = executableDir();
  // The program here is the test itself, so its own file must lie in that folder. section('/', -1)
  // is the part after the last slash: "/a/b/tst_startup" gives "tst_startup".
  QVERIFY(fs::exists(exe / QCoreApplication::applicationFilePath().section('/', -1).toStdString()));

  // A configuration folder that cannot be created falls back to the program's folder.
  std::ofstream(root_ / "blocker", std::ios::binary) << "x";
  // A folder below a regular file cannot be made by anyone, root included, whereas a folder
  // without write permission would not stop a test that runs as root.
  setTo(vars[0].first, root_ / "blocker" / "sub");
  QCOMPARE(userFolders().config, exe);
  // A cache folder that is not absolute is never taken for the user's.
  qputenv(vars[1].first, "relative/cache");
  // The settings variable still points below the blocker at this point, so only the data folder
  // and the one derived from it are looked at.
  const Folders relative = userFolders();
  QVERIFY(relative.data.is_absolute());
  QVERIFY(pathToUtf8(relative.managedBin).find("relative") == std::string::npos);
}

#ifndef _WIN32
void StartupTest::stateFolder_data() {
  QTest::addColumn<QString>("xdgStateHome");  // "{root}" is the test's folder; "unset"
  QTest::addColumn<QString>("expected");      // below the test's folder
  QTest::newRow("XDG_STATE_HOME") << "{root}/state" << "state/vantrel";
  QTest::newRow("unset: in the home folder") << "unset" << "home/.local/state/vantrel";
  QTest::newRow("empty") << "" << "home/.local/state/vantrel";
  QTest::newRow("relative, so not the user's") << "relative/state" << "home/.local/state/vantrel";
  // The blocker is a regular file in the test's root, so nothing can be created below it; the log
  // then goes to the settings folder, config/vantrel.
  QTest::newRow("cannot be created: the settings folder")
      << "{root}/blocker/state" << "config/vantrel";
}

// The log's folder is the platform's state folder, as the environment names it.
void StartupTest::stateFolder() {
  QFETCH(QString, xdgStateHome);
  QFETCH(QString, expected);
  const QByteArray home = qgetenv("HOME");
  const auto restore = qScopeGuard([home] {
    qputenv("HOME", home);
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_STATE_HOME");
  });
  // All four variables that matter are set or removed, so the folders of whoever runs the test
  // neither influence the result nor get touched.
  qputenv("HOME", QByteArray::fromStdString((root_ / "home").string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((root_ / "config").string()));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((root_ / "cache").string()));
  // The word "unset" removes the variable, while the empty row sets it to an empty value. The two
  // are different states of the environment, and both must lead to .local/state in the home
  // folder.
  if (xdgStateHome == "unset") {
    qunsetenv("XDG_STATE_HOME");
  } else {
    // QFETCH gives a local copy, so the placeholder can be replaced in place: "{root}/state"
    // becomes the state folder below this run's root. The relative row has no placeholder and
    // passes unchanged.
    qputenv("XDG_STATE_HOME",
            xdgStateHome.replace("{root}", QString::fromStdString(root_.string())).toUtf8());
  }
  // Has to exist before userFolders() runs, for the row that names a folder below it; the other
  // rows do not go near it.
  std::ofstream(root_ / "blocker", std::ios::binary) << "x";
  const Folders user = userFolders();
  QCOMPARE(user.state, root_ / expected.toStdString());
  QVERIFY(fs::is_directory(user.state));
  if (posixModes) {
    QCOMPARE(modeOf(user.state), 0700u);
  }
}
#endif

// The log of earlier versions, in the settings folder, moves to the state folder at the first
// start, and only then.
void StartupTest::anOldLogMovesOnce() {
  // With valid settings in place the start has nothing to say about them, so the message lists
  // below hold just what concerns the log.
  QVERIFY(defaultConfig(folders_.data).save(cfgDir_ / "config.json").has_value());
  const fs::path old = cfgDir_ / "vantrel.log";
  std::ofstream(old, std::ios::binary) << "2026-01-01 10:00:00 from before\n";
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write);

  Core core = startCore(folders_);
  QVERIFY(!fs::exists(old));
  // The old line comes first, then the notice of the move. So the file was moved before the log
  // was opened and read, and the notice was added to the moved file, not to a new one.
  QCOMPARE(messages(*core.logger),
           (QStringList{"from before", QString::fromStdString("moved the log from " + old.string() +
                                                              " to " + logPath_.string())}));
  QVERIFY(slurp(logPath_).starts_with("2026-01-01 10:00:00 from before\n"));
  if (posixModes) {
    QCOMPARE(modeOf(logPath_), 0600u);
  }
  shutdownCore(core);

  // One that turns up there again is not taken for the log.
  std::ofstream(old, std::ios::binary) << "2026-01-02 10:00:00 put back by hand\n";
  Core again = startCore(folders_);
  QCOMPARE(slurp(old), std::string("2026-01-02 10:00:00 put back by hand\n"));
  // Still the two messages from before: the second start reads them back from the log and adds
  // none of its own, neither for the file put back nor for the session, which ended cleanly.
  QCOMPARE(messages(*again.logger).size(), 2);
  QVERIFY(slurp(logPath_).find("put back") == std::string::npos);
  shutdownCore(again);
}

void StartupTest::anOldLogThatCannotMoveStays() {
  Config mine = defaultConfig(folders_.data);
  // A value other than the default, so that the comparison at the end shows the settings were
  // really loaded and not replaced by defaults.
  mine.channel = "mine";
  QVERIFY(mine.save(cfgDir_ / "config.json").has_value());
  const fs::path old = cfgDir_ / "vantrel.log";
  std::ofstream(old, std::ios::binary) << "2026-01-01 10:00:00 from before\n";
  // The state folder lies below a file: neither the move nor the new log can be made.
  std::ofstream(root_ / "file", std::ios::binary) << "x";
  Folders blocked = folders_;
  blocked.state = root_ / "file" / "state";

  Core core = startCore(blocked);
  QCOMPARE(slurp(old), std::string("2026-01-01 10:00:00 from before\n"));
  const QStringList log = messages(*core.logger);
  // Two, because the session mark belongs in the same blocked folder as the log: first the move
  // fails, then the marking. Both messages are kept in memory, as there is no file to write them
  // to.
  QCOMPARE(log.size(), 2);
  // Only the beginning and the end of the message are compared; the system's reason stands between
  // them and its wording is left open.
  const QString said =
      QString::fromStdString("could not move the old log " + old.string() + " to " +
                             (blocked.state / "vantrel.log").string() + ": ");
  QVERIFY2(log[0].startsWith(said) && log[0].endsWith("; it stays where it is"),
           qPrintable(log[0]));
  QVERIFY2(log[1].startsWith("could not mark the session as running: "), qPrintable(log[1]));
  QCOMPARE(core.store->get(), mine);  // the start went on
  shutdownCore(core);
}

void StartupTest::aSessionThatDidNotEndIsReported_data() {
  // Minutes after 12:00 on a day, local time; -1 for none.
  QTest::addColumn<int>("started");     // the session mark of the last session
  QTest::addColumn<int>("lastLine");    // the last line in the log
  QTest::addColumn<int>("reportedAt");  // what the notice says
  // The later of the two times counts: started at 12:00, last line at 12:30, so 12:30 is reported.
  QTest::newRow("its last line is the latest sign of it") << 0 << 30 << 30;
  // The last line is from 10:30, before the start at 12:00, so it belongs to an earlier session
  // and the start is reported. -90 is a real time here; only -1 stands for no log.
  QTest::newRow("it logged nothing: its start") << 0 << -90 << 0;
  QTest::newRow("no log at all: its start") << 0 << -1 << 0;
  // Without a mark nothing is reported, however recent the last line in the log is.
  QTest::newRow("it ended cleanly") << -1 << 30 << -1;
}

void StartupTest::aSessionThatDidNotEndIsReported() {
  QFETCH(int, started);
  QFETCH(int, lastLine);
  QFETCH(int, reportedAt);
  QVERIFY(defaultConfig(folders_.data).save(cfgDir_ / "config.json").has_value());
  const QDateTime noon(QDate(2026, 3, 10), QTime(12, 0));
  if (started >= 0) {
    // The mark is written in UTC and the log in local time, as the program writes them, so the
    // start has to bring both to one clock before it can compare them. The number after the time
    // stands where the process number goes.
    std::ofstream(markPath_, std::ios::binary)
        << noon.addSecs(started * 60).toUTC().toString(Qt::ISODate).toStdString() << " 4242\n";
  }
  if (lastLine != -1) {
    std::ofstream(logPath_, std::ios::binary)
        << logStamp(noon.addSecs(lastLine * 60)) << " the last words\n";
  }

  Core core = startCore(folders_);
  QStringList log = messages(*core.logger);
  if (lastLine != -1) {
    // Takes out the line that was there before, which leaves the messages of this start alone.
    QCOMPARE(log.takeFirst(), "the last words");
  }
  if (reportedAt < 0) {
    QVERIFY(!core.uncleanEnd);
    QVERIFY(log.isEmpty());
  } else {
    const QDateTime at = noon.addSecs(reportedAt * 60);
    QVERIFY(core.uncleanEnd);
    // Compared in whole seconds, the precision of both the mark and a log line.
    QCOMPARE(WallClock::to_time_t(*core.uncleanEnd), std::time_t(at.toSecsSinceEpoch()));
    QCOMPARE(log, QStringList{uncleanEndNotice(at)});
  }
  // This session is marked while it runs, and unmarked by its clean end.
  QVERIFY(
      slurp(markPath_).ends_with(" " + std::to_string(QCoreApplication::applicationPid()) + "\n"));
  if (posixModes) {
    QCOMPARE(modeOf(markPath_), 0600u);
  }
  shutdownCore(core);
  QVERIFY(!fs::exists(markPath_));
  // The shutdown above removed the mark, so this start must find nothing to report even though the
  // log may still hold the old notice.
  Core next = startCore(folders_);
  QVERIFY(!next.uncleanEnd);
  shutdownCore(next);
}

void StartupTest::firstStartWritesDefaults() {
  Core core = startCore(folders_);
  const fs::path cfgPath = cfgDir_ / "config.json";
  QCOMPARE(core.cfgPath, cfgPath);
  const Config defaults = defaultConfig(folders_.data);
  QCOMPARE(core.store->get(), defaults);
  // Read back from disk, because the store alone would also look right if the file had never been
  // written.
  QCOMPARE(*loadConfig(cfgPath, folders_.data), defaults);
  if (posixModes) {
    QCOMPARE(modeOf(cfgPath), 0600u);
  }
  // One message and no more: that the defaults were then written is not logged, and neither is a
  // session that could be marked.
  QCOMPARE(
      messages(*core.logger),
      QStringList{QString::fromStdString("no usable config at " + cfgPath.string() + ": open " +
                                         cfgPath.string() + ": no such file or directory")});
  QVERIFY(fs::is_directory(defaults.outputDir));
  QVERIFY(fs::is_directory(defaults.workDir));
  // The context has to be alive after the start, as work derived from it would otherwise be
  // cancelled from the outset. shutdownCore is what ends it.
  QVERIFY(core.ctx.valid() && !core.ctx.done());
  QVERIFY(core.toolsReady && !core.toolsReady->closed());
  shutdownCore(core);
  if (posixModes) {
    QCOMPARE(modeOf(logPath_), 0600u);
  }
  // Offset 20 skips the time, 19 characters, and the space after it. As the rest of the file
  // equals the one message, the file holds exactly one line.
  QCOMPARE(slurp(logPath_).substr(20), messages(*core.logger)[0].toStdString() + "\n");
}

void StartupTest::unusableConfigIsMovedAside_data() {
  // Each row gives the whole content of config.json and a piece of text that the logged reason
  // must contain.
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("reason");
  QTest::newRow("newer version") << QByteArray(R"({"version": 2, "channel": "mine"})")
                                 << "config file is from another version (found 2, this build "
                                    "writes 1)";
  QTest::newRow("version 0") << QByteArray(R"({"version": 0, "channel": "mine"})")
                             << "config file is from another version (found 0, this build "
                                "writes 1)";
  // The closing brace is missing. Where the parser notices is left open, so the row asks for no
  // more than the start of its message.
  QTest::newRow("syntax error") << QByteArray(R"({"version": 1, "channel": "mine")") << "parse ";
  // The largest double is about 1.8e308, so 1e400 has no value that could be kept.
  QTest::newRow("number too large for a double")
      << QByteArray(R"({"version": 1, "sceneThreshold": 1e400})") << "number overflow";
  // The key is none that the settings know, and the rest of the file is fine, yet the file as a
  // whole counts as unusable.
  QTest::newRow("number too large under any key")
      << QByteArray(R"({"version": 1, "channel": "mine", "other": [1e999]})") << "number overflow";
  QTest::newRow("cut off inside the client secret")
      << QByteArray(R"({"version": 1, "youtubeClientSecret": "SUPERSECRET-abc)")
      << "missing closing quote";
  // 2 << 20 is 2,097,152 bytes, so 2 MiB of spaces. It must be turned down for its size, before
  // its content matters.
  QTest::newRow("far too large") << QByteArray(2 << 20, ' ') << "larger than";
}

void StartupTest::unusableConfigIsMovedAside() {
  QFETCH(QByteArray, content);
  QFETCH(QString, reason);
  const fs::path cfgPath = cfgDir_ / "config.json";
  std::ofstream(cfgPath, std::ios::binary) << content.toStdString();

  Core core = startCore(folders_);
  QCOMPARE(core.store->get(), defaultConfig(folders_.data));
  // The defaults were also written to the place the bad file was moved from, so the next start
  // finds a usable one.
  QCOMPARE(*loadConfig(cfgPath, folders_.data), defaultConfig(folders_.data));

  const auto copies = unusableCopies(cfgDir_);
  QCOMPARE(copies.size(), size_t(1));
  QCOMPARE(slurp(copies[0]), content.toStdString());  // nothing of the user's file is lost
  // The name carries a date of eight digits and a time of six, down to the second. The pattern is
  // anchored at both ends, so the first copy has nothing after them.
  QVERIFY(QRegularExpression(QStringLiteral("^config\\.json\\.unusable-\\d{8}-\\d{6}$"))
              .match(QString::fromStdString(copies[0].filename().string()))
              .hasMatch());

  const QStringList log = messages(*core.logger);
  QCOMPARE(log.size(), 2);
  QVERIFY2(
      log[0].startsWith(QString::fromStdString("no usable config at " + cfgPath.string() + ": ")),
      qPrintable(log[0]));
  QVERIFY2(log[0].contains(reason), qPrintable(log[0]));
  // A parser's message can quote the text around the error. In the row cut off inside the secret
  // this would carry part of it into the log.
  QVERIFY2(!log[0].contains(QStringLiteral("SECRET")), qPrintable(log[0]));
  QCOMPARE(log[1], QString::fromStdString("moved the unusable config " + cfgPath.string() +
                                          " aside to " + copies[0].string()));
  shutdownCore(core);

  // A second bad file in the same second gets a name of its own.
  std::ofstream(cfgPath, std::ios::binary) << "{";
  Core again = startCore(folders_);
  QCOMPARE(unusableCopies(cfgDir_).size(), size_t(2));
  shutdownCore(again);
}

void StartupTest::unreadableConfigIsKept_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::newRow("a folder in its place") << "folder"
                                         << "is a directory";
#ifndef _WIN32
  // Reading the process's own memory from its start fails like a bad disk or a locked file.
  QTest::newRow("a read that fails") << "failing read"
                                     << "input/output error";
  // Read, it would look empty, so damaged, and be moved aside.
  QTest::newRow("a device in its place") << "device"
                                         << "not a regular file";
#endif
}

void StartupTest::unreadableConfigIsKept() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  const fs::path cfgPath = cfgDir_ / "config.json";
  const fs::path linkTo = kind == QStringLiteral("device") ? "/dev/null" : "/proc/self/mem";
  // The folder gets a file inside, so that its content can be checked afterwards. The other rows
  // are links, which read_symlink can compare without opening what they point to.
  if (kind == QStringLiteral("folder")) {
    fs::create_directory(cfgPath);
    std::ofstream(cfgPath / "inside", std::ios::binary) << "mine";
  } else {
    fs::create_symlink(linkTo, cfgPath);
  }

  Core core = startCore(folders_);
  QCOMPARE(core.store->get(), defaultConfig(folders_.data));
  const QString path = QString::fromStdString(cfgPath.string());
  // The path stands for %1 in both places. For the folder row, with P as the path, this gives "no
  // usable config at P: read P: is a directory".
  QCOMPARE(
      messages(*core.logger),
      (QStringList{
          QStringLiteral("no usable config at %1: read %1: %2").arg(path, reason),
          path + " is left as it is; Vantrel runs on the default settings until it can be read",
      }));
  // Nothing was moved, nothing was written.
  QVERIFY(unusableCopies(cfgDir_).empty());
  if (kind == QStringLiteral("folder")) {
    QCOMPARE(slurp(cfgPath / "inside"), std::string("mine"));
  } else {
    QCOMPARE(fs::read_symlink(cfgPath), linkTo);
  }
  // config.json must be the only entry left: no defaults, no copy moved aside and no temporary
  // file of a write that was begun.
  for (const auto& e : fs::directory_iterator(cfgDir_)) {
    QVERIFY2(e.path().filename() == "config.json", shown(e.path()).c_str());
  }
  shutdownCore(core);
}

#ifndef _WIN32
// The start runs in a process of its own, so that one which hangs on the pipe fails by running out
// of time and does not hang the tests with it.
void StartupTest::configThatIsNoFileHoldsNothingUp() {
  // A pipe in place of the settings: opening it to read would wait for a writer that never
  // comes, before any signal handler is there to end the program.
  const fs::path cfgPath = cfgDir_ / "config.json";
  QCOMPARE(::mkfifo(cfgPath.c_str(), 0600), 0);
  // The defaults' yt-dlp is the managed one, which updates itself at start-up; this one does
  // nothing, so that nothing reaches the internet.
  const fs::path managed = root_ / "cache" / "vantrel" / "bin" / "yt-dlp";
  fs::create_directories(managed.parent_path());
  std::ofstream(managed, std::ios::binary) << "#!/bin/sh\nexit 0\n";
  // The owner needs the right to execute, which a file made through a stream does not have.
  fs::permissions(managed, fs::perms::owner_all);

  QProcess vantrel;
  vantrel.setProgram(QStringLiteral(VANTREL_EXE));
  vantrel.setProcessEnvironment(userEnvironment(root_));
  vantrel.start();
  QVERIFY(vantrel.waitForStarted(10000));
  // Ends the program when a check fails and returns early. After a normal end it finds the process
  // not running and does nothing.
  const auto cleanup = qScopeGuard([&] {
    if (vantrel.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(vantrel.processId()), SIGKILL);
      vantrel.waitForFinished(10000);
    }
  });
  const std::string kept = cfgPath.string() +
                           " is left as it is; Vantrel runs on the default settings until it can "
                           "be read";
  // This is the second of the two messages about the settings, as unreadableConfigIsKept shows, so
  // once it is in the file the one with the reason can be looked for without waiting again.
  QTRY_VERIFY_WITH_TIMEOUT(slurp(logPath_).find(kept) != std::string::npos, 20000);
  const std::string log = slurp(logPath_);
  QVERIFY2(log.find("no usable config at " + cfgPath.string() + ": read " + cfgPath.string() +
                    ": not a regular file") != std::string::npos,
           log.c_str());

  endProgram(vantrel, End::asked);
  QVERIFY(vantrel.waitForFinished(15000));
  QCOMPARE(vantrel.exitStatus(), QProcess::NormalExit);
  QCOMPARE(vantrel.exitCode(), 0);
  QVERIFY(fs::is_fifo(cfgPath));
  QVERIFY(unusableCopies(cfgDir_).empty());
}
#endif

void StartupTest::loadsAValidConfig() {
  // Three settings differ from the defaults, so a start that fell back to them could not pass the
  // comparison below.
  Config mine = defaultConfig(folders_.data);
  mine.channel = "mine";
  mine.outputDir = (root_ / "videos").string();
  mine.devMode = true;
  QVERIFY(mine.save(cfgDir_ / "config.json").has_value());
  Core core = startCore(folders_);
  QCOMPARE(core.store->get(), mine);
  // A start with valid settings and no mark from before is silent. Other tests depend on this when
  // they compare complete message lists.
  QVERIFY(messages(*core.logger).isEmpty());
  QVERIFY(fs::is_directory(root_ / "videos"));
  QVERIFY(unusableCopies(cfgDir_).empty());
  shutdownCore(core);
}

void StartupTest::videosGoToTheVideosFolder_data() {
  QTest::addColumn<QString>("named");  // the output folder config.json names; empty: no file
  QTest::addColumn<QString>("expected");
  QTest::newRow("new install") << "" << "home/Videos/Vantrel";
  QTest::newRow("the earlier default is kept") << "cache/vantrel/output" << "cache/vantrel/output";
  QTest::newRow("a folder of the user's is kept") << "streams" << "streams";
}

void StartupTest::videosGoToTheVideosFolder() {
  QFETCH(QString, named);
  QFETCH(QString, expected);
  Folders user = folders_;
  user.videos = root_ / "home" / "Videos" / "Vantrel";
  // Without a name there is no config.json, which is what makes it a new install: only then may
  // the start choose the Videos folder. With a name, the file's output folder stays, even if it is
  // the earlier default.
  if (!named.isEmpty()) {
    Config earlier = defaultConfig(folders_.data);
    earlier.outputDir = pathToUtf8(root_ / pathFromUtf8(named.toStdString()));
    QVERIFY(earlier.save(cfgDir_ / "config.json").has_value());
  }
  Core core = startCore(user);
  // Compared as paths: Windows writes either separator.
  const fs::path output = root_ / pathFromUtf8(expected.toStdString());
  QCOMPARE(pathFromUtf8(core.store->get().outputDir), output);
  QCOMPARE(pathFromUtf8(loadConfig(cfgDir_ / "config.json", folders_.data)->outputDir), output);
  QVERIFY(fs::is_directory(output));
  // Downloads and cuts stay in the cache.
  QCOMPARE(core.store->get().workDir, pathToUtf8(folders_.data / "work"));
  // The Videos folder appears in the new-install row alone; where the settings name another folder
  // it must not be created as a side effect.
  QCOMPARE(fs::exists(user.videos), named.isEmpty());
  shutdownCore(core);
}

void StartupTest::namesKeysThatDifferOnlyInCase() {
  const fs::path cfgPath = cfgDir_ / "config.json";
  const std::string content = R"({"version": 1, "channel": "mine", "CHANNEL": "other"})";
  std::ofstream(cfgPath, std::ios::binary) << content;
  Core core = startCore(folders_);
  // The exact spelling wins although the other key comes later in the file, where a plain "last
  // one counts" would have given "other".
  QCOMPARE(core.store->get().channel, std::string("mine"));
  QCOMPARE(
      messages(*core.logger),
      QStringList{QString::fromStdString(
          cfgPath.string() +
          R"(: ignored the key "CHANNEL", which differs from "channel" only in letter case)")});
  QCOMPARE(slurp(cfgPath), content);  // the user's file stays as it was
  shutdownCore(core);
}

void StartupTest::removesWritesACrashCutShort() {
  // A kill during a settings, queue or thumbnail write leaves its temporary behind; nothing else
  // goes.
  const fs::path thumbnails = thumbnailFolder(cfgDir_);
  fs::create_directories(thumbnails);
  // The names have a dot in front, then ".tmp-" with eight hexadecimal digits before the
  // extension.
  const std::vector<fs::path> stale = {cfgDir_ / ".upload_queue.tmp-0a1b2c3d.json",
                                       cfgDir_ / ".config.tmp-89abcdef.json",
                                       thumbnails / ".20260101-v1.tmp-01234567.jpg"};
  // Near misses and finished files: notes.tmp has no dot in front and no digits, .hidden.json has
  // the dot but no ".tmp-" part, and the others are ordinary names. Removing one of them would
  // lose a user's file.
  const std::vector<fs::path> kept = {cfgDir_ / "upload_queue.json", cfgDir_ / "notes.tmp",
                                      cfgDir_ / ".hidden.json", cfgDir_ / "archive.txt",
                                      thumbnails / "20260101-v1.jpg"};
  for (const auto& path : stale) {
    std::ofstream(path, std::ios::binary) << "{";
  }
  for (const auto& path : kept) {
    std::ofstream(path, std::ios::binary) << "x";
  }
  Core core = startCore(folders_);
  for (const auto& path : stale) {
    QVERIFY2(!fs::exists(path), path.string().c_str());
    // Looked up among the messages rather than compared with the whole list, because there is no
    // config.json here and the start has a message about that as well.
    QVERIFY(messages(*core.logger)
                .contains(QString::fromStdString("removed " + path.string() +
                                                 ", left over from a write that was cut short")));
  }
  for (const auto& path : kept) {
    QVERIFY2(fs::exists(path), path.string().c_str());
  }
  shutdownCore(core);
}

void StartupTest::reportsWhatItCannotCreate() {
  // Folders: the output folder lies under a regular file.
  std::ofstream(root_ / "file", std::ios::binary) << "x";
  Config mine = defaultConfig(folders_.data);
  mine.outputDir = (root_ / "file" / "out").string();
  QVERIFY(mine.save(cfgDir_ / "config.json").has_value());
  Core core = startCore(folders_);
#ifdef _WIN32
  const fs::path refused = root_ / "file" / "out";  // Windows names the folder it was asked for
#else
  // Here the message names the part of the path that is in the way, the regular file, and not the
  // folder that was asked for.
  const fs::path refused = root_ / "file";
#endif
  QCOMPARE(messages(*core.logger),
           QStringList{QString::fromStdString("could not create folders: mkdir " + shown(refused) +
                                              ": not a directory")});
  shutdownCore(core);

  // Neither the log nor the defaults can be written: the program still starts, in memory.
  const fs::path gone = root_ / "gone";
  // Settings and state both point to a folder that does not exist and that the start does not
  // create, so the mark, the log and config.json fail alike. The data folder stays usable, which
  // keeps the message about creating folders out of the list.
  Folders goneFolders = folders_;
  goneFolders.config = gone;
  goneFolders.state = gone;
  Core bare = startCore(goneFolders);
  const QStringList log = messages(*bare.logger);
  // The order shows the order of the start: the session is marked first, then the settings are
  // read, and then the defaults are written.
  QCOMPARE(log.size(), 3);
  QCOMPARE(log[0], QString::fromStdString("could not mark the session as running: open " +
                                          (gone / "vantrel.running").string() +
                                          ": no such file or directory"));
  QVERIFY(log[1].startsWith(QStringLiteral("no usable config at ")));
  QCOMPARE(log[2],
           QString::fromStdString("could not write default config: open " +
                                  (gone / "config.json").string() + ": no such file or directory"));
  QCOMPARE(bare.store->get(), defaultConfig(folders_.data));
  shutdownCore(bare);
}

#ifndef _WIN32
void StartupTest::startAtLoginFollowsTheEntry_data() {
  QTest::addColumn<bool>("setting");
  QTest::addColumn<QString>("entry");  // none, current, moved, switched off or old name
  QTest::addColumn<bool>("expected");
  // One message a line; "{entry}" stands for the entry's file, "{old}" for its old name.
  QTest::addColumn<QString>("logged");
  // The entry on the desktop decides and the setting follows it: true with no entry becomes false,
  // and further down false with an entry becomes true.
  QTest::newRow("removed by hand")
      << true << "none" << false
      << "start at login is off: the entry {entry} is gone or switched off";
  QTest::newRow("switched off on the desktop")
      << true << "switched off" << false
      << "start at login is off: the entry {entry} is gone or switched off";
  QTest::newRow("there, while the setting was lost")
      << false << "current" << true << "start at login is on: the entry {entry} is there";
  // An entry that names another program file is not taken for switched off: it stays on and is
  // rewritten to name this program.
  QTest::newRow("of a program that has moved")
      << true << "moved" << true << "start at login: {entry} now names this program";
  QTest::newRow("under the old name")
      << true << "old name" << true << "start at login: the entry {old} is now {entry}";
  // Two steps, in this order: the entry is renamed first and then found under its new name, which
  // switches the lost setting on again.
  QTest::newRow("under the old name, while the setting was lost")
      << false << "old name" << true
      << "start at login: the entry {old} is now {entry}\n"
         "start at login is on: the entry {entry} is there";
  QTest::newRow("both on") << true << "current" << true << "";
  QTest::newRow("both off") << false << "none" << false << "";
}

// The user may remove or switch off the login entry outside Vantrel; the next start shows it.
void StartupTest::startAtLoginFollowsTheEntry() {
  QFETCH(bool, setting);
  QFETCH(QString, entry);
  QFETCH(bool, expected);
  QFETCH(QString, logged);
  Config mine = defaultConfig(folders_.data);
  mine.startAtLogin = setting;
  QVERIFY(mine.save(cfgDir_ / "config.json").has_value());
  // startCore runs in the test's own process, so the program it compares an entry with is the same
  // one that `here` writes into it.
  const StartAtLogin here(folders_.loginEntries);  // this program
  const fs::path file = root_ / "config" / "autostart" / (std::string(appId) + ".desktop");
  const fs::path old = root_ / "config" / "autostart" / "vantrel.desktop";
  if (entry == "current" || entry == "switched off" || entry == "old name") {
    QVERIFY(here.set(true).has_value());
  } else if (entry == "moved") {
    QVERIFY(StartAtLogin(folders_.loginEntries, root_ / "old" / "vantrel").set(true).has_value());
  }
  if (entry == "old name") {
    // Written under the current name and then renamed, so the entry is valid in everything but its
    // file name.
    fs::rename(file, old);
  }
  if (entry == "switched off") {
    // By the desktop's autostart rules an entry with Hidden=true counts as if it were not there,
    // although the file still exists.
    std::ofstream(file, std::ios::app | std::ios::binary) << "Hidden=true\n";
  }

  Core core = startCore(folders_);
  // Both the settings in memory and the file must follow the entry; with the file left behind, the
  // next start would have to correct and log it again.
  QCOMPARE(core.store->get().startAtLogin, expected);
  QCOMPARE(loadConfig(cfgDir_ / "config.json", folders_.data)->startAtLogin, expected);
  // replace() changes the string it is called on, hence the copy. Skipping empty parts turns the
  // empty text of the "both" rows into an empty list and not into a list with one empty message.
  const QStringList want = QString(logged)
                               .replace("{entry}", QString::fromStdString(file.string()))
                               .replace("{old}", QString::fromStdString(old.string()))
                               .split('\n', Qt::SkipEmptyParts);
  QCOMPARE(messages(*core.logger), want);
  if (expected) {
    // In the rows with a moved or renamed entry this shows that it was really repaired, not just
    // reported as such.
    QCOMPARE(here.state(), StartAtLogin::State::current);
  }
  QVERIFY(!fs::exists(old));
  shutdownCore(core);
}
#endif

void StartupTest::shutdownCancelsAndClosesTheLog() {
  Core core = startCore(folders_);
  // A context derived from the core's, as running work would hold. Its own cancel function is not
  // called, so that it is done later can only come from the parent.
  auto [job, cancelJob] = Context::withCancel(core.ctx);
  shutdownCore(core);
  QVERIFY(core.ctx.done());
  QVERIFY(job.done());
  const std::string before = slurp(logPath_);
  core.logger->log("after shutdown");
  QCOMPARE(slurp(logPath_), before);
  // Two messages: the one about the missing config.json from this first start and the one logged
  // after closing, which is kept in memory though the file no longer takes it.
  QCOMPARE(core.logger->recent().size(), size_t(2));
}

void StartupTest::programStartsAndStops() {
  // A yt-dlp of the user's own: the program must not try to fetch one from the internet.
  Config cfg = defaultConfig(folders_.data);
  cfg.ytdlpPath = "/nonexistent/yt-dlp";
  QVERIFY(cfg.save(cfgDir_ / "config.json").has_value());
  QProcess vantrel;
  vantrel.setProgram(QStringLiteral(VANTREL_EXE));
  vantrel.setProcessEnvironment(userEnvironment(root_));
  vantrel.start();
  QVERIFY(vantrel.waitForStarted(10000));
  // It keeps running until it is asked to quit.
  QVERIFY(!vantrel.waitForFinished(1500));
  // A second start hands over to the running copy and ends at once.
  QProcess second;
  second.setProgram(QStringLiteral(VANTREL_EXE));
  second.setProcessEnvironment(userEnvironment(root_));
  second.start();
  QVERIFY(second.waitForFinished(10000));
  QCOMPARE(second.exitCode(), 0);
  // The message can reach the log after the second process has already ended, so the file is
  // looked at repeatedly.
  QTRY_VERIFY_WITH_TIMEOUT(
      slurp(logPath_).find("Vantrel was started again; showing the window") != std::string::npos,
      10000);
  endProgram(vantrel, End::asked);
  QVERIFY(vantrel.waitForFinished(15000));
  QCOMPARE(vantrel.exitStatus(), QProcess::NormalExit);
  QCOMPARE(vantrel.exitCode(), 0);
  // The run, the hand-over and the end must leave the user's settings as they were saved.
  QCOMPARE(*loadConfig(cfgDir_ / "config.json", folders_.data), cfg);
  QVERIFY(fs::exists(logPath_));
}

void StartupTest::commandLine_data() {
  QTest::addColumn<QStringList>("args");
  // 0 for a question answered and 2 for a command line that is not understood. commandLine() adds
  // a third, 1, for an answer that cannot be written.
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  const QString version = QStringLiteral("Vantrel %1\n").arg(QString::fromLatin1(programVersion));
  const QString help = QString::fromStdString(helpText());
  const QString tryHelp = QStringLiteral("Run \"vantrel --help\" to see the options.\n");
  QTest::newRow("version") << QStringList{"--version"} << 0 << version << "";
  QTest::newRow("short version") << QStringList{"-v"} << 0 << version << "";
  QTest::newRow("help") << QStringList{"--help"} << 0 << help << "";
  QTest::newRow("short help") << QStringList{"-h"} << 0 << help << "";
  QTest::newRow("help before starting hidden")
      << QStringList{"--hidden", "--help"} << 0 << help << "";
  QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                  << "vantrel: unknown option \"--frobnicate\"\n" + tryHelp;
  // The whole line is checked before anything is answered: the valid --version in front does not
  // get its text printed.
  QTest::newRow("an error wins over the version") << QStringList{"--version", "-x"} << 2 << ""
                                                  << "vantrel: unknown option \"-x\"\n" + tryHelp;
  QTest::newRow("argument") << QStringList{"video.mp4"} << 2 << ""
                            << "vantrel: unexpected argument \"video.mp4\"\n" + tryHelp;
  // After "--" even a word with dashes is an argument, and the message names it as one and not as
  // an option.
  QTest::newRow("an option after the end of the options")
      << QStringList{"--", "--version"} << 2 << ""
      << "vantrel: unexpected argument \"--version\"\n" + tryHelp;
  QTest::newRow("an argument after the end of the options")
      << QStringList{"--hidden", "--", "video.mp4"} << 2 << ""
      << "vantrel: unexpected argument \"video.mp4\"\n" + tryHelp;
  QTest::newRow("a Qt option, its value missing")
      << QStringList{"-platform"} << 2 << ""
      << "vantrel: missing value after '-platform'\n" + tryHelp;
  QTest::newRow("a value for an option without one")
      << QStringList{"--hidden=yes"} << 2 << ""
      << "vantrel: unexpected value after '--hidden'\n" + tryHelp;
  // Both Qt options take the word after them as their value, so "xcb" and "abc" must not be
  // reported as unexpected arguments. The help is printed without loading the platform named.
  QTest::newRow("help among Qt options")
      << QStringList{"-platform", "xcb", "--help", "-session", "abc"} << 0 << help << "";
}

// Answered without a display and without starting: no log, no settings.
void StartupTest::commandLine() {
  QFETCH(QStringList, args);
  QFETCH(int, exitCode);
  QFETCH(QString, out);
  QFETCH(QString, err);
  QProcessEnvironment env = userEnvironment(root_);
  // With these gone a graphical start on Linux has no display to connect to, so a run that answers
  // normally has not tried to open one.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    env.remove(QString::fromLatin1(name));
  }
  QProcess vantrel;
  vantrel.setProcessEnvironment(env);
  vantrel.start(QStringLiteral(VANTREL_EXE), args);
  QVERIFY(vantrel.waitForFinished(30000));
  QCOMPARE(vantrel.exitStatus(), QProcess::NormalExit);
  // A Windows console program ends its lines with CR LF.
  const auto text = [](const QByteArray& bytes) { return QString::fromUtf8(bytes).remove('\r'); };
  QCOMPARE(text(vantrel.readAllStandardError()), err);
  QCOMPARE(text(vantrel.readAllStandardOutput()), out);
  QCOMPARE(vantrel.exitCode(), exitCode);
  QVERIFY(!fs::exists(logPath_));
  QVERIFY(!fs::exists(markPath_));
  QVERIFY(!fs::exists(cfgDir_ / "config.json"));

  // Output that cannot be written is a failure, not a silent success.
  if (exitCode == 0) {
    // On Linux, writing to /dev/full fails as on a full disk. The redirection must be set before
    // the process is started again; the rows that exit with 0 are those that print to standard
    // output.
    vantrel.setStandardOutputFile(QStringLiteral("/dev/full"));
    vantrel.start(QStringLiteral(VANTREL_EXE), args);
    QVERIFY(vantrel.waitForFinished(30000));
    QCOMPARE(vantrel.exitCode(), 1);
  }
}

void StartupTest::toolkitOptionsAreLeftToQt_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("display");  // the session names a platform; or only the arguments do
  QTest::newRow("-platform") << QStringList{"-platform", "offscreen"} << false;
  QTest::newRow("--platform, hidden, end of options")
      << QStringList{"--hidden", "--platform", "offscreen", "--"} << false;
  // The arguments name no platform in this row, so the environment has to, or the program would
  // look for a display.
  QTest::newRow("-session, as the session manager restarts it")
      << QStringList{"-session", "abc"} << true;
  QTest::newRow("several") << QStringList{"-style=Fusion", "-reverse",  "-session", "abc",
                                          "--hidden",      "-platform", "offscreen"}
                           << false;
}

// Qt's own options are Qt's: Vantrel lets them through to it and starts.
void StartupTest::toolkitOptionsAreLeftToQt() {
  QFETCH(QStringList, args);
  QFETCH(bool, display);
  QVERIFY(defaultConfig(folders_.data).save(cfgDir_ / "config.json").has_value());
  QProcessEnvironment env = userEnvironment(root_);
  // Where `display` is false, the platform can then come from the arguments alone, so the program
  // comes up without a display only if it passed the option on to Qt.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    env.remove(QString::fromLatin1(name));
  }
  if (display) {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
  // A yt-dlp of the user's own: the program must not try to fetch one from the internet.
  Config cfg = defaultConfig(folders_.data);
  cfg.ytdlpPath = "/nonexistent/yt-dlp";
  QVERIFY(cfg.save(cfgDir_ / "config.json").has_value());
  QProcess vantrel;
  startUp(vantrel, args, env);
  // A check that failed inside startUp has returned only from there. Without this the test would
  // go on with a program that is not running.
  if (QTest::currentTestFailed()) {
    return;
  }
  endProgram(vantrel, End::asked);
  QVERIFY(vantrel.waitForFinished(15000));
  QCOMPARE(vantrel.exitStatus(), QProcess::NormalExit);
  QCOMPARE(vantrel.exitCode(), 0);
}

void StartupTest::aKilledSessionIsReportedOnce_data() {
  QTest::addColumn<End>("how");
  QTest::addColumn<bool>("reported");
  QTest::newRow("killed") << End::killed << true;
#ifdef _WIN32
  QTest::newRow("Windows ends the session: a clean end") << End::asked << false;
#else
  QTest::newRow("SIGTERM: a clean end") << End::asked << false;
  QTest::newRow("Ctrl+C: a clean end") << End::interrupted << false;
#endif
}

// A start after a crash says so, once; a clean end is not reported; a second start that only
// hands over to the running copy leaves the session's mark alone.
void StartupTest::aKilledSessionIsReportedOnce() {
  QFETCH(End, how);
  QFETCH(bool, reported);
  Config cfg = defaultConfig(folders_.data);
  cfg.ytdlpPath = "/nonexistent/yt-dlp";
  QVERIFY(cfg.save(cfgDir_ / "config.json").has_value());
  const QProcessEnvironment env = userEnvironment(root_);
  const std::string notice = "The last session ended unexpectedly at ";

  QProcess first;
  startUp(first, {"--hidden"}, env);
  if (QTest::currentTestFailed()) {
    return;
  }
  const auto cleanup = qScopeGuard([&] {
    if (first.state() != QProcess::NotRunning) {
      killHard(first.processId());
      first.waitForFinished(10000);
    }
  });
  // This start finds `first` running, hands over and ends by itself with 0. It must be over before
  // `first` is ended, or it might become the running copy itself.
  QProcess second;
  second.setProcessEnvironment(env);
  second.start(QStringLiteral(VANTREL_EXE), {"--hidden"});
  QVERIFY(second.waitForFinished(30000));
  QCOMPARE(second.exitCode(), 0);
  endProgram(first, how);
  QVERIFY(first.waitForFinished(15000));
  // A killed program cannot remove its mark, a clean end does. In the killed row this also shows
  // that `second`, which ended cleanly before, did not take the mark with it.
  QCOMPARE(fs::exists(markPath_), reported);
  // Seen last at its last log line, or at its start if that came later.
  QDateTime seen;
  // Worked out before the next start, which writes its own mark over this one and adds lines to
  // the log.
  if (reported) {
    const std::string mark = slurp(markPath_);
    seen =
        QDateTime::fromString(QString::fromStdString(mark.substr(0, mark.find(' '))), Qt::ISODate);
    const std::string log = slurp(logPath_);
    // Searching from size - 2 passes over the newline that ends the file and finds the one before
    // the last line. In "a\nbc\n", 5 characters, the search starts at 3 and finds 1, so the line
    // starts at 2. With a single line nothing is found, and npos + 1 wraps round to 0, the start
    // of the file.
    const size_t last = log.empty() ? std::string::npos : log.rfind('\n', log.size() - 2);
    if (!log.empty()) {
      // QDateTime compares moments and not clock readings, so the mark's UTC time and the log's
      // local one can be set against each other. The first 19 characters of a line are its time.
      seen = std::max(seen, QDateTime::fromString(QString::fromStdString(log.substr(last + 1, 19)),
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    QVERIFY(seen.isValid());
  }

  QProcess again;
  startUp(again, {"--hidden"}, env);
  if (QTest::currentTestFailed()) {
    return;
  }
  QCOMPARE(countIn(logPath_, notice), reported ? 1 : 0);
  if (reported) {
    // `seen` may still be in UTC if the mark was the later one, while the notice shows local time,
    // hence the conversion.
    QVERIFY2(countIn(logPath_, uncleanEndNotice(seen.toLocalTime()).toStdString()) == 1,
             slurp(logPath_).c_str());
  }
  endProgram(again, End::asked);
  QVERIFY(again.waitForFinished(15000));
  QCOMPARE(again.exitCode(), 0);
  QVERIFY(!fs::exists(markPath_));

  // Said once: the start after that clean end says nothing more.
  QProcess third;
  // The log is kept from start to start, so a notice given a second time would bring the count
  // below to 2.
  startUp(third, {"--hidden"}, env);
  if (QTest::currentTestFailed()) {
    return;
  }
  endProgram(third, End::asked);
  QVERIFY(third.waitForFinished(15000));
  QCOMPARE(countIn(logPath_, notice), reported ? 1 : 0);
}

#ifndef _WIN32
void StartupTest::childrenDieWithTheProgram_data() {
  QTest::addColumn<int>("sig");
  QTest::newRow("kill -9") << SIGKILL;
  QTest::newRow("Ctrl+C") << SIGINT;
  QTest::newRow("SIGTERM") << SIGTERM;
}

void StartupTest::childrenDieWithTheProgram() {
  QFETCH(int, sig);
  // The managed yt-dlp updates itself at every start. This one starts a program of its own, as
  // yt-dlp starts ffmpeg, and both run on.
  const fs::path managed = root_ / "cache" / "vantrel" / "bin" / "yt-dlp";
  // Where the script below writes the numbers of its two processes. The file appearing is also the
  // sign that both have been started.
  const fs::path pids = root_ / "pids";
  fs::create_directories(managed.parent_path());
  // $$ is the shell's own process number and $! that of the sleep it started. They go to a
  // temporary name first and are then renamed, so the test cannot read a half-written file. The
  // final wait keeps the shell running beside its child.
  std::ofstream(managed, std::ios::binary)
      << "#!/bin/sh\nsleep 300 &\necho $$ $! > '" << pids.string() << ".tmp'\nmv '" << pids.string()
      << ".tmp' '" << pids.string() << "'\nwait\n";
  fs::permissions(managed, fs::perms::owner_all);
  // The default settings use the managed yt-dlp, so the program runs the script above by itself at
  // start-up.
  QVERIFY(defaultConfig(folders_.data).save(cfgDir_ / "config.json").has_value());

  QProcess vantrel;
  vantrel.setProgram(QStringLiteral(VANTREL_EXE));
  vantrel.setProcessEnvironment(userEnvironment(root_));
  vantrel.start();
  QVERIFY(vantrel.waitForStarted(10000));
  QTRY_VERIFY_WITH_TIMEOUT(fs::exists(pids), 30000);
  pid_t child = 0;
  pid_t grandchild = 0;
  // In the order the script writes them: the shell, which the program started, then the sleep,
  // which the program knows nothing of.
  std::ifstream(pids) >> child >> grandchild;
  const auto cleanup = qScopeGuard([&] {
    ::kill(child, SIGKILL);
    ::kill(grandchild, SIGKILL);
  });
  QVERIFY(child > 0 && grandchild > 0);
  // Both must be alive before the signal is sent; otherwise finding them gone afterwards would
  // prove nothing.
  QVERIFY(!processGone(child) && !processGone(grandchild));

  ::kill(static_cast<pid_t>(vantrel.processId()), sig);
  QVERIFY(vantrel.waitForFinished(15000));
  // SIGKILL cannot be handled, so Qt reports a crash and the program has no chance to end its
  // children itself. The other two signals must lead to an orderly end with 0.
  if (sig == SIGKILL) {
    QCOMPARE(vantrel.exitStatus(), QProcess::CrashExit);
  } else {
    QCOMPARE(vantrel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vantrel.exitCode(), 0);
  }
  // Two seconds later at the latest, nothing it started runs.
  QTRY_VERIFY_WITH_TIMEOUT(processGone(child) && processGone(grandchild), 2000);
}
#endif

// Gives the tests a QCoreApplication and no graphical one, so they run without a display. The moc
// file is included below because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
