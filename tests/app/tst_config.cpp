/*
 * Checks the settings record from its defaults through loading, validation and saving, along with
 * the run time and channel parsers, the store and the table of settings. Qt Test runs initTestCase
 * first, which fills one temporary folder and one valid record that the later tests copy and
 * change. Table tests come in pairs: the slot ending in _data supplies the rows, and its partner
 * runs once for each row. Messages are mostly compared as whole texts, so a change of wording has
 * to be made here too. The last two tests compare the table of settings with the record itself, so
 * a member added to the record without a row fails.
 */
#include <QTest>

#include <QTemporaryDir>

#include <fstream>
#include <set>

#include "app/config_internal.h"
#include "app/config_store.h"
#include "app/settings_table.h"
#include "app/text.h"
#include "tests/support/files.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Returns the path so that a test can write a file and name it in one expression. Binary mode
// keeps line feeds and control bytes exactly as given, and a file already there is overwritten.
fs::path writeFile(const fs::path& path, const std::string& data) {
  // The stream is a temporary, closed at the end of this statement, so the data is written out
  // before the caller opens the file.
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// Converts to any member's type, so that brace initialization counts an aggregate's members.
struct AnyMember {
  // It has no body: the requires check only asks whether the expression would compile and never
  // runs it.
  template <class T>
  operator T() const;  // only named in unevaluated checks
};

// Counts the members of an aggregate by trying one more initializer at a time until the type takes
// no more. With two members, one and two initializers compile and three do not, so the pack holds
// two and the result is 2. T must be an aggregate, and an array member would count once per
// element.
template <class T, class... Members>
constexpr size_t memberCount() {
  // Because the expression depends on T, one that does not compile makes the condition false
  // instead of stopping the build.
  if constexpr (requires { T{Members{}..., AnyMember{}}; }) {
    return memberCount<T, Members..., AnyMember>();
  } else {
    return sizeof...(Members);
  }
}

// Keeps the order of the problems, so comparing the lists also checks the order in which they are
// reported.
QStringList texts(const std::vector<Problem>& problems) {
  QStringList out;
  for (const auto& p : problems) {
    out << QString::fromStdString(p.text);
  }
  return out;
}

}  // namespace

// All tests share the temporary folder, so each uses file names of its own. They change copies of
// valid_, never valid_ itself, since later tests count on it having no problems.
class ConfigTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();

  void defaultsAndTheirProblems();
  void loadsConfig_data();
  void loadsConfig();
  void keysThatDifferOnlyInCase_data();
  void keysThatDifferOnlyInCase();
  void loadRefusesWhatItCannotRead();
  void saveIsByteExact();
  void saveReplacesWholeFileOrNothing();
  void problems_data();
  void problems();
  void parseRunTime_data();
  void parseRunTime();
  void normalizeChannel_data();
  void normalizeChannel();
  void featureLabels();
  void storeHandsOutCopies();
  void everyMemberHasARow();
  void rowsAreConsistent();

 private:
  // Owns the folder on disk and removes it with everything inside when the test object goes.
  QTemporaryDir tmp_;
  // The path of tmp_, empty until initTestCase has run.
  fs::path dir_;
  fs::path data_;  // the data folder the defaults are made for
  // A complete, valid record whose folders and intro exist.
  Config valid_;
};

// Builds what the other tests start from: the out and work folders, a small intro file, a link to
// the work folder and the valid record. A failed check here keeps the other tests from running.
void ConfigTest::initTestCase() {
  QVERIFY(tmp_.isValid());
  dir_ = fs::path(tmp_.path().toStdString());
  // Only named here, not created: defaultsAndTheirProblems expects the default folders below it
  // not to exist yet.
  data_ = dir_ / "cache" / "vantrel";
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "work");
  writeFile(dir_ / "intro.mp4", "x");
  // A second name for the work folder, which a row of problems_data uses to reach into it by
  // another path.
  QVERIFY(makeFolderLink(dir_ / "work", dir_ / "work-link"));
  valid_ = defaultConfig(data_);
  valid_.channel = "shroud";
  // Forward slashes on every platform, so that the paths in messages match the DIR/work and
  // DIR/out spelling of the expected texts.
  valid_.introFile = (dir_ / "intro.mp4").generic_string();
  valid_.outputDir = (dir_ / "out").generic_string();
  valid_.workDir = (dir_ / "work").generic_string();
  // With no problem at the start, whatever a row of problems_data reports comes from that row's
  // own change.
  QVERIFY(valid_.problems().empty());
}

// Follows the default record in order: its values, the problems it has before its folders exist,
// then what is left once ensureFolders has made them. The folder problems must be read before that
// call, which removes them.
void ConfigTest::defaultsAndTheirProblems() {
  const Config c = defaultConfig(data_);
  QCOMPARE(c.version, 1);
  QCOMPARE(c.dailyRunTime, std::string("8:00 AM"));
  QVERIFY(c.cutEnabled && c.introEnabled);
  QCOMPARE(c.scanWindowMinutes, 30);
  QCOMPARE(c.sceneThreshold, 0.4);
  QCOMPARE(c.cutBackoffSeconds, 5);
  QCOMPARE(c.ytdlpPath, std::string("yt-dlp"));
  QCOMPARE(c.ffmpegPath, std::string("ffmpeg"));
  QCOMPARE(c.ffprobePath, std::string("ffprobe"));
  QVERIFY(!c.devMode && !c.quitOnClose && !c.autoUpload && !c.setupDone && !c.startAtLogin &&
          !c.trayNoticeShown);
  QCOMPARE(c.keepFinalDays, 0);
  QCOMPARE(c.downloadConnections, 4);
  QCOMPARE(c.uploadTitle, std::string("{title}"));
  // A file of an older version, without the upload's details, reads with their defaults.
  for (const Config& upload :
       {c, *decodeConfig(R"({"version": 1, "channel": "x", "trayNoticeShown": true})", data_)}) {
    // Checked for the plain defaults and for a decoded file that names none of these keys, so both
    // must give the same values.
    QCOMPARE(upload.uploadCategory, 20);
    QVERIFY(!upload.madeForKids && upload.uploadThumbnail);
    QCOMPARE(upload.publishDelayHours, 0);
  }
  QCOMPARE(c.uploadDescription,
           std::string("Streamed live on {date} on twitch.tv/{channel}\n\n{chapters}"));
  QCOMPARE(c.outputDir, (dir_ / "cache" / "vantrel" / "output").string());
  QCOMPARE(c.workDir, (dir_ / "cache" / "vantrel" / "work").string());

  // Uploads are off by default, so the empty YouTube credentials are not reported, although a
  // record with uploads on would need them.
  QCOMPARE(texts(c.problems()),
           QStringList({
               QStringLiteral("channel is not set"),
               QStringLiteral("intro file is not set"),
               QString::fromStdString("output folder is not a folder: " + c.outputDir),
               QString::fromStdString("work folder is not a folder: " + c.workDir),
           }));
  // Neither the folders nor their parents exist yet, so this has to create the whole path down to
  // each.
  QVERIFY(ensureFolders(c).has_value());
  // Permission bits are compared only where the platform has them; 0700 gives the owner alone
  // access.
  if (posixModes) {
    QCOMPARE(modeOf(c.outputDir), 0700u);
    QCOMPARE(modeOf(c.workDir), 0700u);
  }
  QVERIFY(ensureFolders(c).has_value());  // existing folders are fine
  // The two folder problems are gone, and the two that only the user can settle remain in their
  // order.
  QCOMPARE(c.validate(), (std::vector<std::string>{"channel is not set", "intro file is not set"}));

  // A regular file where the output folder belongs stops the creation there.
  Config blocked = c;
  blocked.outputDir = writeFile(dir_ / "plainfile", "x").string();
  blocked.workDir = (dir_ / "never-made").string();
  auto made = ensureFolders(blocked);
  QVERIFY(!made);
  // The output folder is made first, so an absent work folder shows that the failure returned
  // before the second was tried.
  QVERIFY(!fs::exists(dir_ / "never-made"));
}

// Each row is the raw content of a settings file with either the channel it must give or the error
// it must cause. An error ending in a star fixes only the text before the star, for messages whose
// ending is the JSON parser's own wording.
void ConfigTest::loadsConfig_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("error");  // "{path}" stands for the file's path; empty: success
  QTest::addColumn<QString>("channel");

  QTest::newRow("version and channel only")
      << QByteArray(R"({"version": 1, "channel": "shroud"})") << QString() << "shroud";
  QTest::newRow("keys in any letter case")
      << QByteArray(R"({"VERSION": 1, "Channel": "pokimane"})") << QString() << "pokimane";
  // An unknown key is skipped whatever its value holds, and null leaves workDir at its default
  // instead of emptying it.
  QTest::newRow("unknown keys and null ignored")
      << QByteArray(R"({"version": 1, "channel": "a", "theme": {"x": [1]}, "workDir": null})")
      << QString() << "a";
  // The stored text lacks the chapters part of today's default. As the whole record is compared
  // with the defaults, it must come back with that part added.
  QTest::newRow("an earlier version's default description reads as today's")
      << QByteArray(R"({"version": 1, "channel": "a", )"
                    R"("uploadDescription": "Streamed live on {date} on twitch.tv/{channel}"})")
      << QString() << "a";
  // Loading neither trims the blank nor judges the name; that is left to the problems check.
  QTest::newRow("a blank channel counts as set")
      << QByteArray(R"({"version": 1, "channel": " "})") << QString() << " ";
  // The content is otherwise readable, so this shows that the version alone is enough to refuse
  // the file.
  QTest::newRow("newer version")
      << QByteArray(R"({"version": 2, "channel": "x"})")
      << "{path}: config file is from another version (found 2, this build writes 1)"
      << "";
  QTest::newRow("version 0") << QByteArray(R"({"version": 0})")
                             << "{path}: config file is from another version (found 0, this "
                                "build writes 1)"
                             << "";
  // Without the key the version counts as 0, so the message is the same as in the row before.
  QTest::newRow("no version") << QByteArray(R"({"channel": "x"})")
                              << "{path}: config file is from another version (found 0, this "
                                 "build writes 1)"
                              << "";
  // A number in quotes is refused, not converted, and the message names the key at fault.
  QTest::newRow("string where a number belongs")
      << QByteArray(R"({"version": 1, "scanWindowMinutes": "30"})")
      << "parse {path}: value of \"scanWindowMinutes\" must be an integer, not a string"
      << "";
  // Neither rounded nor cut to 1: a changed value would otherwise be taken without the user
  // knowing.
  QTest::newRow("fraction where an integer belongs")
      << QByteArray(R"({"version": 1, "keepFinalDays": 1.5})")
      << "parse {path}: value of \"keepFinalDays\" must be an integer, not a fractional number"
      << "";
  QTest::newRow("text where a flag belongs")
      << QByteArray(R"({"version": 1, "madeForKids": "no"})")
      << "parse {path}: value of \"madeForKids\" must be a boolean, not a string"
      << "";
  QTest::newRow("number where text belongs")
      << QByteArray(R"({"version": 1, "channel": 5})")
      << "parse {path}: value of \"channel\" must be a string, not an integer"
      << "";
  // This is 2 to the power of 64, less 1: it fits an unsigned 64-bit integer, but a signed one
  // ends at 9223372036854775807. It must be refused, not wrapped round to -1.
  QTest::newRow("integer too large") << QByteArray(R"({"version": 18446744073709551615})")
                                     << "parse {path}: value of \"version\" is out of range"
                                     << "";
  QTest::newRow("json array") << QByteArray("[1, 2]")
                              << "parse {path}: the settings must be a JSON object, not an array"
                              << "";
  QTest::newRow("empty file") << QByteArray("") << "parse {path}: *"
                              << "";
  QTest::newRow("syntax error") << QByteArray(R"({"version": 1,)") << "parse {path}: *"
                                << "";
  // The length is given because the text starts with a zero byte; without it the array would end
  // there and repeat the empty file row. It is 4 bytes and the 7 letters of the word.
  QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe\x01garbage", 11) << "parse {path}: *"
                                  << "";
  // A double ends near 1.8e308. Column 38 is the last digit of the number: the value starts at
  // column 34 and is five characters long.
  QTest::newRow("number too large for a double")
      << QByteArray(R"({"version": 1, "sceneThreshold": 1e400})")
      << "parse {path}: line 1, column 38: number overflow"
      << "";
  // The key would be ignored, but the parser still has to read its value, so the file is refused.
  // The number fills columns 12 to 17 of the third line.
  QTest::newRow("number too large under an unknown key")
      << QByteArray("{\n  \"version\": 1,\n  \"theme\": -1e999\n}")
      << "parse {path}: line 3, column 17: number overflow"
      << "";
  // What the parser read there is never quoted: it may be the client secret.
  QTest::newRow("cut off inside the client secret")
      << QByteArray(R"({"version": 1, "youtubeClientSecret": "SUPERSECRET-abc)")
      << "parse {path}: line 1, column 55: syntax error while parsing value - invalid string: "
         "missing closing quote"
      << "";
  // The secret's text starts at column 27 and its five letters end at 31, so the line feed is at
  // column 32. The message is compared whole, so one that quoted the letters would fail.
  QTest::newRow("line feed inside the client secret")
      << QByteArray("{\n  \"version\": 1,\n  \"youtubeClientSecret\": \"SUPER\nSECRET\"\n}")
      << "parse {path}: line 3, column 32: syntax error while parsing value - invalid string: "
         "control character U+000A (LF) must be escaped to \\u000A or \\n"
      << "";
}

// Writes the row's content to a file, loads it and takes one of two paths: an empty error means
// the load must succeed, anything else must match the refusal in text and in kind.
void ConfigTest::loadsConfig() {
  QFETCH(QByteArray, content);
  QFETCH(QString, error);
  QFETCH(QString, channel);
  // Each row overwrites the same file, so nothing of an earlier row is left in it.
  const fs::path path = writeFile(dir_ / "load.json", content.toStdString());
  auto cfg = loadConfig(path, data_);
  if (error.isEmpty()) {
    // The conditional keeps error() from being called on a result that holds a value.
    QVERIFY2(cfg.has_value(), cfg ? "" : cfg.error().text().c_str());
    QCOMPARE(QString::fromStdString(cfg->channel), channel);
    Config expected = defaultConfig(data_);
    expected.channel = cfg->channel;
    QCOMPARE(*cfg, expected);  // every other field at its default
    return;
  }
  QVERIFY(!cfg);
  // The replacement works on a copy, because the row's own text is used again below to tell which
  // kind of error is due.
  const QString want =
      QString(error).replace(QStringLiteral("{path}"), QString::fromStdString(path.string()));
  const QString got = QString::fromStdString(cfg.error().text());
  if (want.endsWith(QLatin1Char('*'))) {
    // The star is dropped before comparing, and the message must be longer than the rest: "parse",
    // the path and a colon with no reason after them would not do.
    QVERIFY2(got.startsWith(want.chopped(1)) && got.size() > want.size(), qPrintable(got));
  } else {
    QCOMPARE(got, want);
  }
  // A refused row is of one kind and not the other: outdated when the version does not match,
  // damaged when the content cannot be read. Callers can then tell the two apart without reading
  // the text.
  QCOMPARE(is(cfg.error(), errConfigOutdated), error.contains(QStringLiteral("another version")));
  QCOMPARE(is(cfg.error(), errConfigDamaged), error.startsWith(QStringLiteral("parse ")));
}

// When a file holds one setting in several letter cases, the exact spelling wins wherever it
// stands. Without an exact one the first in the file is read, and the others are named in the log.
void ConfigTest::keysThatDifferOnlyInCase_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("channel");
  QTest::addColumn<QStringList>("ignored");  // the keys the log names, in this order
  QTest::addColumn<QString>("used");         // the key read in their place

  QTest::newRow("exact spelling first")
      << QByteArray(R"({"version": 1, "channel": "a", "CHANNEL": "b"})") << "a"
      << QStringList{"CHANNEL"} << "channel";
  // The ignored keys are logged in the order of the file, not in the order of the alphabet or of
  // their likeness.
  QTest::newRow("exact spelling last")
      << QByteArray(R"({"version": 1, "CHANNEL": "b", "Channel": "c", "channel": "a"})") << "a"
      << QStringList{"CHANNEL", "Channel"} << "channel";
  // The log names the spelling that was really read, here with a capital, and not the proper name
  // of the setting.
  QTest::newRow("no exact spelling: the first in the file")
      << QByteArray(R"({"version": 1, "Channel": "a", "CHANNEL": "b"})") << "a"
      << QStringList{"CHANNEL"} << "Channel";
  // A number here would fail the load if it were read, as the row with channel 5 in
  // loadsConfig_data shows.
  QTest::newRow("an ignored key's value is not checked")
      << QByteArray(R"({"version": 1, "channel": "a", "Channel": 5})") << "a"
      << QStringList{"Channel"} << "channel";
  // The exact key is chosen before its value is looked at, so null gives the default and the load
  // does not fall back to "b".
  QTest::newRow("an exact null keeps the default")
      << QByteArray(R"({"version": 1, "channel": null, "CHANNEL": "b"})") << ""
      << QStringList{"CHANNEL"} << "channel";
  // If the ignored key were read, version 2 would have the whole file refused.
  QTest::newRow("the version too") << QByteArray(R"({"VERSION": 2, "version": 1, "channel": "a"})")
                                   << "a" << QStringList{"VERSION"} << "version";
  QTest::newRow("one spelling each: nothing to name")
      << QByteArray(R"({"Version": 1, "CHANNEL": "a"})") << "a" << QStringList{} << "";
}

// Loads with a log function that collects the lines, then compares both the record and the log.
void ConfigTest::keysThatDifferOnlyInCase() {
  QFETCH(QByteArray, content);
  QFETCH(QString, channel);
  QFETCH(QStringList, ignored);
  QFETCH(QString, used);
  const fs::path path = writeFile(dir_ / "case.json", content.toStdString());
  QStringList logged;
  auto cfg = loadConfig(path, data_,
                        [&](const std::string& line) { logged << QString::fromStdString(line); });
  QVERIFY2(cfg.has_value(), cfg ? "" : cfg.error().text().c_str());
  Config expected = defaultConfig(data_);
  expected.channel = channel.toStdString();
  // Only the channel may differ from the defaults, so an ignored key must not leave a trace in any
  // other setting.
  QCOMPARE(*cfg, expected);
  QStringList want;
  for (const QString& key : ignored) {
    // Filling all three places in one call matters: text put in for one is not searched for the
    // next marker, so a percent sign in the path does no harm.
    want << QStringLiteral(
                "%1: ignored the key \"%2\", which differs from \"%3\" only in letter "
                "case")
                .arg(QString::fromStdString(path.string()), key, used);
  }
  // For a row with nothing to ignore the expected list is empty, which means that nothing at all
  // may be logged.
  QCOMPARE(logged, want);
}

// Four inputs that never reach the JSON parser: an empty path, a file that does not exist, a
// folder and a file over the size limit. Each error names its cause, and the second and third also
// the path.
void ConfigTest::loadRefusesWhatItCannotRead() {
  auto empty = loadConfig("", data_);
  QVERIFY(!empty);
  QCOMPARE(empty.error().text(), std::string("config path is empty"));

  const fs::path missing = dir_ / "missing.json";
  auto none = loadConfig(missing, data_);
  QVERIFY(!none);
  QCOMPARE(none.error().text(), "open " + missing.string() + ": no such file or directory");

  auto folder = loadConfig(dir_, data_);
  QVERIFY(!folder);
  QCOMPARE(folder.error().text(), "read " + dir_.string() + ": is a directory");

  // A huge file is refused without being parsed.
  const fs::path huge = dir_ / "huge.json";
  {
    // The inner block closes the stream, so the whole file is on disk before it is loaded.
    std::ofstream out(huge, std::ios::binary);
    out << R"({"version": 1, "channel": ")";
    // The text is 52428800 letters long and the quote and brace are closed after it. It is valid
    // JSON, so only its size can be the reason for the refusal.
    out << std::string(50 * 1024 * 1024, 'a') << "\"}";
  }
  auto big = loadConfig(huge, data_);
  QVERIFY(!big);
  QVERIFY2(big.error().text().find("larger than") != std::string::npos, big.error().text().c_str());
  fs::remove(huge);
}

// Compares the saved file byte by byte and then loads it again. Many members are set away from
// their defaults, so that a value left out or written under another key shows.
void ConfigTest::saveIsByteExact() {
  Config c = defaultConfig(data_);
  // Holds the characters that need care in JSON: the quote, the backslash and control characters
  // must be escaped, while the angle brackets, the ampersand and the line separator U+2028 are
  // escaped by this writer's own rule. The accented letter stays as plain UTF-8.
  c.channel = "a<b>&\"c\"\\\n\t\x01 é\xe2\x80\xa8";
  // In doubles this sum is not 0.3 but 0.30000000000000004; with fewer digits in the file another
  // number would be read back.
  c.sceneThreshold = 0.1 + 0.2;
  c.outputDir = "/o";
  c.workDir = "/w";
  // Outside the range of 0 to 3650 that the problems check allows: saving writes a record as it is
  // and does not judge it.
  c.keepFinalDays = -3;
  c.autoUpload = true;
  c.setupDone = true;
  c.notify = false;
  c.startAtLogin = true;
  c.uploadTitle = "{channel} · {title} <{date}>";
  // An emptied description must stay empty after loading and not turn into the default text.
  c.uploadDescription = "";
  c.trayNoticeShown = true;
  c.uploadCategory = 24;
  c.madeForKids = true;
  c.publishDelayHours = 12;
  c.downloadConnections = 16;
  const fs::path path = dir_ / "saved.json";
  QVERIFY(c.save(path).has_value());
  // Written out in full to fix the order of the keys, the two-space indent and the line feed at
  // the end. A new setting in the file needs its line here.
  const std::string expected =
      "{\n"
      "  \"version\": 1,\n"
      "  \"channel\": \"a\\u003cb\\u003e\\u0026\\\"c\\\"\\\\\\n\\t\\u0001 é\\u2028\",\n"
      "  \"dailyRunTime\": \"8:00 AM\",\n"
      "  \"cutEnabled\": true,\n"
      "  \"scanWindowMinutes\": 30,\n"
      "  \"sceneThreshold\": 0.30000000000000004,\n"
      "  \"cutBackoffSeconds\": 5,\n"
      "  \"introEnabled\": true,\n"
      "  \"introFile\": \"\",\n"
      "  \"outputDir\": \"/o\",\n"
      "  \"workDir\": \"/w\",\n"
      "  \"ytdlpPath\": \"yt-dlp\",\n"
      "  \"ffmpegPath\": \"ffmpeg\",\n"
      "  \"ffprobePath\": \"ffprobe\",\n"
      "  \"devMode\": false,\n"
      "  \"quitOnClose\": false,\n"
      "  \"keepFinalDays\": -3,\n"
      "  \"autoUpload\": true,\n"
      "  \"youtubeClientId\": \"\",\n"
      "  \"youtubeClientSecret\": \"\",\n"
      "  \"setupDone\": true,\n"
      "  \"notify\": false,\n"
      "  \"startAtLogin\": true,\n"
      "  \"uploadTitle\": \"{channel} · {title} \\u003c{date}\\u003e\",\n"
      "  \"uploadDescription\": \"\",\n"
      "  \"trayNoticeShown\": true,\n"
      "  \"uploadCategory\": 24,\n"
      "  \"madeForKids\": true,\n"
      "  \"uploadThumbnail\": true,\n"
      "  \"publishDelayHours\": 12,\n"
      "  \"downloadConnections\": 16\n"
      "}\n";
  QCOMPARE(slurp(path), expected);
  if (posixModes) {
    // The file can hold the YouTube client secret, so only its owner may read or write it.
    QCOMPARE(modeOf(path), 0600u);
  }
  auto back = loadConfig(path, data_);
  QVERIFY(back.has_value());
  // The record must survive the round trip whole, including the escaped characters and the last
  // digit of the threshold.
  QCOMPARE(*back, c);

  // The default threshold is written as 0.4; whole and tiny values without a padded exponent;
  // negative zero as the zero it reads back as.
  QCOMPARE(*jsonNumber(0.4), std::string("0.4"));
  QCOMPARE(*jsonNumber(-0.0), std::string("0"));
  QCOMPARE(*jsonNumber(1), std::string("1"));
  QCOMPARE(*jsonNumber(1e-7), std::string("1e-7"));
  QCOMPARE(*jsonNumber(1e21), std::string("1e+21"));
  QCOMPARE(*jsonNumber(123456789.5), std::string("123456789.5"));
}

// Saving either puts the complete new file in place or leaves the old one untouched, and in both
// cases no temporary file stays in the folder.
void ConfigTest::saveReplacesWholeFileOrNothing() {
  const fs::path path = dir_ / "replace.json";
  writeFile(path, "old content");
  // Starts with a file that group and others can read, so the 0600 below shows that a save sets
  // the mode itself and does not keep the old one.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  QVERIFY(valid_.save(path).has_value());
  if (posixModes) {
    QCOMPARE(modeOf(path), 0600u);
  }
  QCOMPARE(*loadConfig(path, data_), valid_);

  // A record that cannot be encoded leaves the previous file as it was.
  Config broken = valid_;
  broken.sceneThreshold = std::numeric_limits<double>::quiet_NaN();
  // The bytes of the good save above, which every refused save must leave in place.
  const std::string before = slurp(path);
  for (const double unwritable :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // JSON has no way to write NaN or infinity, so a record with either cannot be turned into a
    // file.
    broken.sceneThreshold = unwritable;
    auto refused = broken.save(path);
    QVERIFY(!refused);
    // In the user's words, as typing "nan" in the Settings would show them.
    QCOMPARE(refused.error().text(),
             std::string("scene threshold must be a number between 0 and 1"));
    QCOMPARE(slurp(path), before);
  }
  // The loop left infinity here. NaN is the harder case for a range check: it compares false with
  // everything, so a test for "below 0 or above 1" alone would let it pass.
  broken.sceneThreshold = std::numeric_limits<double>::quiet_NaN();
  QVERIFY(broken.validate() == std::vector<std::string>{"scene threshold must be between 0 and 1"});

  auto noPath = valid_.save("");
  QVERIFY(!noPath);
  QCOMPARE(noPath.error().text(), std::string("config path is empty"));
  // Saving does not create the folders of its path; the error says so instead.
  auto noFolder = valid_.save(dir_ / "no" / "such" / "config.json");
  QVERIFY(!noFolder);
  QVERIFY(noFolder.error().text().find("no such file or directory") != std::string::npos);

  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // The folder is shared, so this also covers the saves of the tests that ran before, the
    // refused ones above included.
    QVERIFY2(entry.path().filename().string().find(".tmp-") == std::string::npos,
             shown(entry.path()).c_str());
  }
}

// Each row describes changes to the valid record as items split by semicolons, such as
// "scan=0;keep=-1", where DIR stands for the test folder and FILE for the intro file. The expected
// texts come in the order of reporting. The last two columns name the field and the feature of the
// first problem; an empty feature means the problem belongs to none.
void ConfigTest::problems_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<QStringList>("expected");
  QTest::addColumn<QString>("firstField");
  QTest::addColumn<QString>("firstFeature");

  QTest::newRow("valid") << "" << QStringList() << ""
                         << "";
  QTest::newRow("bad run time") << "runTime=25:00 PM"
                                << QStringList{"daily run time must look like 8:00 PM"} << "runTime"
                                << "";
  QTest::newRow("uploads without credentials")
      << "autoUpload"
      << QStringList{"automatic uploads need a YouTube client ID",
                     "automatic uploads need a YouTube client secret"}
      << "youtubeClientId"
      << "uploads";
  // The delay is one hour past the limit of 720, and the credentials are given so that only the
  // two details are reported.
  QTest::newRow("upload details YouTube refuses")
      << "autoUpload;credentials;category=18;delay=721"
      << QStringList{"upload category 18 is not one of YouTube's categories",
                     "publish delay must be between 0 and 720 hours"}
      << "uploadCategory"
      << "uploads";
  // A delay of -1 is out of range too, but the upload details are checked only while uploads are
  // on.
  QTest::newRow("upload details ignored with uploads off")
      << "category=0;delay=-1" << QStringList() << ""
      << "";
  QTest::newRow("upload details at their edges")
      << "autoUpload;credentials;category=29;delay=720" << QStringList() << ""
      << "";
  // The range is open at both ends: 1 and 0 are refused, while 0.999 and 0.001 in the rows below
  // pass.
  QTest::newRow("threshold 1") << "threshold=1"
                               << QStringList{"scene threshold must be between 0 and 1"}
                               << "threshold"
                               << "cut";
  QTest::newRow("threshold 0") << "threshold=0"
                               << QStringList{"scene threshold must be between 0 and 1"}
                               << "threshold"
                               << "cut";
  QTest::newRow("threshold 0.999") << "threshold=0.999" << QStringList() << ""
                                   << "";
  QTest::newRow("threshold 0.001") << "threshold=0.001" << QStringList() << ""
                                   << "";
  QTest::newRow("numbers ignored with the cut off")
      << "cutOff;threshold=5;scan=0;backoff=-1" << QStringList() << ""
      << "";
  // The change starts with the threshold, yet the scan window is reported first: the order comes
  // from the checks and not from the edits.
  QTest::newRow("all number problems in order")
      << "threshold=5;scan=0;backoff=-1;keep=-1"
      << QStringList{"scan window must be between 1 and 600 minutes",
                     "scene threshold must be between 0 and 1",
                     "cut backoff must be between 0 and 600 seconds",
                     "keep finished days must be between 0 and 3650"}
      << "scanWindow"
      << "cut";
  QTest::newRow("numbers too large") << "scan=601;backoff=601;keep=3651"
                                     << QStringList{"scan window must be between 1 and 600 minutes",
                                                    "cut backoff must be between 0 and 600 seconds",
                                                    "keep finished days must be between 0 and 3650"}
                                     << "scanWindow"
                                     << "cut";
  // Minutes times 60 would overflow on the way to ffmpeg.
  QTest::newRow("scan window near the largest integer")
      << "scan=9223372036854775807" << QStringList{"scan window must be between 1 and 600 minutes"}
      << "scanWindow"
      << "cut";
  // These ranges include their ends: 600 passes here while 601 is refused in the row above.
  QTest::newRow("numbers at the edges of their ranges")
      << "scan=600;backoff=600;keep=3650" << QStringList() << ""
      << "";
  QTest::newRow("smallest numbers") << "scan=1;backoff=0;keep=0" << QStringList() << ""
                                    << "";
  // The days to keep belong to no feature, so turning the cut and the intro off does not silence
  // their check.
  QTest::newRow("keep days negative with every feature off")
      << "cutOff;introOff;keep=-1" << QStringList{"keep finished days must be between 0 and 3650"}
      << "keepDays"
      << "";
  QTest::newRow("no download connection")
      << "connections=0" << QStringList{"download connections must be between 1 and 16 connections"}
      << "downloadConnections"
      << "";
  QTest::newRow("more download connections than allowed")
      << "connections=17"
      << QStringList{"download connections must be between 1 and 16 connections"}
      << "downloadConnections"
      << "";
  // The message shows the line feed as a backslash and an n, which keeps it on one line.
  QTest::newRow("channel with a line feed")
      << "channel=my\nchannel"
      << QStringList{"channel name \"my\\nchannel\" is not valid: a Twitch channel name has 1 to "
                     "25 letters, digits or underscores"}
      << "channel"
      << "";
  QTest::newRow("channel with a blank")
      << "channel=my channel"
      << QStringList{"channel name \"my channel\" is not valid: a Twitch channel name has 1 to 25 "
                     "letters, digits or underscores"}
      << "channel"
      << "";
  // The alphabet has 26 letters, one more than a name may have; the row with 25 characters below
  // is accepted.
  QTest::newRow("channel of 26 characters")
      << "channel=abcdefghijklmnopqrstuvwxyz"
      << QStringList{"channel name \"abcdefghijklmnopqrstuvwxyz\" is not valid: a Twitch channel "
                     "name has 1 to 25 letters, digits or underscores"}
      << "channel"
      << "";
  // Only the plain letters a to z count, so an accented letter is refused even in a name of the
  // right length.
  QTest::newRow("channel of other letters")
      << "channel=\u00e9t\u00e9"
      << QStringList{"channel name \"\u00e9t\u00e9\" is not valid: a Twitch channel name has 1 to "
                     "25 letters, digits or underscores"}
      << "channel"
      << "";
  QTest::newRow("channel of 25 letters, digits and underscores")
      << "channel=Abc_123_xyz_0123456789_AB" << QStringList() << ""
      << "";
  // The slash at the end makes no difference to the comparison, but the message keeps the path as
  // it was typed.
  QTest::newRow("output is the work folder")
      << "output=DIR/work/"
      << QStringList{"output folder DIR/work/ and work folder DIR/work are the same folder; keep "
                     "the two apart"}
      << "outputDir"
      << "";
  // The path leads to DIR/work/raw/videos, and neither raw nor videos exists. The comparison must
  // therefore resolve the dots without needing the folders, and both problems are reported.
  QTest::newRow("output inside the downloads")
      << "output=DIR/work/raw/../raw/videos"
      << QStringList{"output folder is not a folder: DIR/work/raw/../raw/videos",
                     "output folder DIR/work/raw/../raw/videos is inside the work folder DIR/work; "
                     "keep the two apart"}
      << "outputDir"
      << "";
  // By its spelling this path lies beside the work folder. Only by following the link does the
  // check see that it lies inside.
  QTest::newRow("output inside the work folder through a link")
      << "output=DIR/work-link/raw"
      << QStringList{"output folder is not a folder: DIR/work-link/raw",
                     "output folder DIR/work-link/raw is inside the work folder DIR/work; keep "
                     "the two apart"}
      << "outputDir"
      << "";
  QTest::newRow("work inside the output folder")
      << "work=DIR/out/./work"
      << QStringList{"work folder is not a folder: DIR/out/./work",
                     "work folder DIR/out/./work is inside the output folder DIR/out; keep the two "
                     "apart"}
      << "workDir"
      << "";
  // "work-out" starts with "work" but is a folder of its own: paths are compared by whole names,
  // not by their first characters.
  QTest::newRow("folders that only share the start of a name")
      << "output=DIR/work-out;work=DIR/work"
      << QStringList{"output folder is not a folder: DIR/work-out"} << "outputDir"
      << "";
  // The path exists, but an intro has to be a file, so a folder counts as not there.
  QTest::newRow("intro is a folder")
      << "intro=DIR" << QStringList{"intro file does not exist: DIR"} << "introFile"
      << "intro";
  QTest::newRow("intro ignored when off") << "introOff;intro=" << QStringList() << ""
                                          << "";
  QTest::newRow("output is a file")
      << "output=FILE" << QStringList{"output folder is not a folder: FILE"} << "outputDir"
      << "";
  // The two empty folders are equal, yet they are reported only as not set and not also as the
  // same folder.
  QTest::newRow("empty folders and tools")
      << "output=;work=;ytdlp=;ffmpeg=;ffprobe="
      << QStringList{"output folder is not set", "work folder is not set", "yt-dlp path is not set",
                     "ffmpeg path is not set", "ffprobe path is not set"}
      << "outputDir"
      << "";
  const QString known = "; use {title}, {date}, {id}, {channel}, {file}, {game} or {chapters}";
  // Placeholders are matched by exact letter case, so {Title} is unknown although {title} is not.
  // The known ones beside them are not reported.
  QTest::newRow("unknown placeholders with uploads on")
      << "autoUpload;credentials;title={map} {title};description={Title} on {date}"
      << QStringList{"video title has an unknown placeholder {map}" + known,
                     "video description has an unknown placeholder {Title}" + known}
      << "uploadTitle"
      << "uploads";
  // Blanks inside braces, empty braces and a brace that is never closed are plain text, not
  // unknown placeholders.
  QTest::newRow("every placeholder, and braces that hold none")
      << "autoUpload;credentials;title={title}{date}{id}{channel}{file}{game};description={"
         "chapters}{ x } {} {a-b"
      << QStringList() << ""
      << "";
  QTest::newRow("unknown placeholder with uploads off")
      << "title={game};description={x}" << QStringList() << ""
      << "";
  // Fixes the order across the groups: channel, run time, uploads, the numbers, intro and folders
  // last. Code that shows only the first problem depends on it.
  QTest::newRow("everything wrong keeps the order")
      << "channel=;runTime=x;autoUpload;scan=0;keep=-1;intro=;work="
      << QStringList{"channel is not set",
                     "daily run time must look like 8:00 PM",
                     "automatic uploads need a YouTube client ID",
                     "automatic uploads need a YouTube client secret",
                     "scan window must be between 1 and 600 minutes",
                     "keep finished days must be between 0 and 3650",
                     "intro file is not set",
                     "work folder is not set"}
      << "channel"
      << "";
}

// Applies the row's changes to a copy of the valid record, asks for its problems and compares
// their texts, their number and the place of the first one.
void ConfigTest::problems() {
  QFETCH(QString, change);
  QFETCH(QStringList, expected);
  QFETCH(QString, firstField);
  QFETCH(QString, firstFeature);
  if (underWine() && change.contains(QStringLiteral("work-link"))) {
    QSKIP("Wine: a folder link it says it made cannot be followed");
  }
  const QString dirPath = QString::fromStdString(dir_.string());
  const QString filePath = QString::fromStdString((dir_ / "intro.mp4").string());
  Config c = valid_;
  // Empty parts are skipped, so a row with an empty change tests the valid record itself. A value
  // cannot contain a semicolon.
  for (const QString& item : change.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString key = item.section(QLatin1Char('='), 0, 0);
    // Takes everything after the first equals sign; "output=" gives an empty text, which is how a
    // row clears a setting.
    QString value = item.section(QLatin1Char('='), 1);
    value.replace(QStringLiteral("DIR"), dirPath).replace(QStringLiteral("FILE"), filePath);
    const std::string v = value.toStdString();
    // The key must be one of the names below: any other changes nothing, and the row would then
    // test the record without that change.
    if (key == QStringLiteral("runTime"))
      c.dailyRunTime = v;
    if (key == QStringLiteral("channel"))
      c.channel = v;
    if (key == QStringLiteral("autoUpload"))
      c.autoUpload = true;
    if (key == QStringLiteral("credentials")) {
      c.youTubeClientId = "id";
      c.youTubeClientSecret = "secret";
    }
    if (key == QStringLiteral("title"))
      c.uploadTitle = v;
    if (key == QStringLiteral("description"))
      c.uploadDescription = v;
    if (key == QStringLiteral("threshold"))
      c.sceneThreshold = value.toDouble();
    // Text that is not a number becomes 0 here. The largest value used, 9223372036854775807, just
    // fits.
    if (key == QStringLiteral("scan"))
      c.scanWindowMinutes = value.toLongLong();
    if (key == QStringLiteral("backoff"))
      c.cutBackoffSeconds = value.toLongLong();
    if (key == QStringLiteral("keep"))
      c.keepFinalDays = value.toLongLong();
    if (key == QStringLiteral("category"))
      c.uploadCategory = value.toLongLong();
    if (key == QStringLiteral("delay"))
      c.publishDelayHours = value.toLongLong();
    if (key == QStringLiteral("connections"))
      c.downloadConnections = value.toLongLong();
    if (key == QStringLiteral("cutOff"))
      c.cutEnabled = false;
    if (key == QStringLiteral("introOff"))
      c.introEnabled = false;
    if (key == QStringLiteral("intro"))
      c.introFile = v;
    if (key == QStringLiteral("output"))
      c.outputDir = v;
    if (key == QStringLiteral("work"))
      c.workDir = v;
    if (key == QStringLiteral("ytdlp"))
      c.ytdlpPath = v;
    if (key == QStringLiteral("ffmpeg"))
      c.ffmpegPath = v;
    if (key == QStringLiteral("ffprobe"))
      c.ffprobePath = v;
  }
  for (QString& e : expected) {
    // The expected texts get the same real paths as the changes, so whole messages can be
    // compared.
    e.replace(QStringLiteral("DIR"), dirPath).replace(QStringLiteral("FILE"), filePath);
  }
  const auto problems = c.problems();
  QCOMPARE(texts(problems), expected);
  // validate must report as many entries as problems, one text for each.
  QCOMPARE(c.validate().size(), problems.size());
  // A row without problems has no first entry to look at.
  if (!problems.empty()) {
    QCOMPARE(QString::fromStdString(problems[0].field.name), firstField);
    QCOMPARE(QString::fromStdString(problems[0].feature.name), firstFeature);
  }
}

// An hour from 0 to 12 is taken modulo 12, and PM adds 12: "12:30 AM" is 0:30, "12:59 PM" stays
// 12:59 and "8:05 pm" is 20:05. The minute needs two digits, and a blank must stand before AM or
// PM.
void ConfigTest::parseRunTime_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("hour");  // -1: refused
  QTest::addColumn<int>("minute");
  QTest::newRow("morning") << "8:00 AM" << 8 << 0;
  QTest::newRow("evening, lower case, padded") << "  8:05   pm\t" << 20 << 5;
  QTest::newRow("midnight hour") << "12:30 AM" << 0 << 30;
  QTest::newRow("noon hour") << "12:59 PM" << 12 << 59;
  QTest::newRow("hour 0 counts as 12") << "0:15 AM" << 0 << 15;
  QTest::newRow("hour 0 PM") << "0:15 PM" << 12 << 15;
  QTest::newRow("two-digit hour") << "09:00 am" << 9 << 0;
  // Refused and not read as one in the afternoon, although adding nothing to 13 would give a valid
  // hour.
  QTest::newRow("hour 13") << "13:00 PM" << -1 << 0;
  QTest::newRow("one-digit minute") << "8:0 AM" << -1 << 0;
  QTest::newRow("minute 60") << "8:60 AM" << -1 << 0;
  QTest::newRow("no blank") << "8:00AM" << -1 << 0;
  QTest::newRow("24-hour") << "20:00" << -1 << 0;
  QTest::newRow("three-digit hour") << "008:00 AM" << -1 << 0;
  QTest::newRow("empty") << "" << -1 << 0;
  QTest::newRow("trailing text") << "8:00 AMX" << -1 << 0;
}

void ConfigTest::parseRunTime() {
  QFETCH(QString, text);
  QFETCH(int, hour);
  QFETCH(int, minute);
  // The namespace is needed: inside this class the plain name means the test slot, which hides the
  // function.
  auto t = vantrel::parseRunTime(text.toStdString());
  if (hour < 0) {
    QVERIFY(!t);
    // The message quotes the text as it was typed; the minute column is not used for refused rows.
    QCOMPARE(t.error().text(),
             "bad run time " + quoted(text.toStdString()) + ", use a 12-hour time like 8:00 PM");
    return;
  }
  QVERIFY(t.has_value());
  QCOMPARE(t->hour, hour);
  QCOMPARE(t->minute, minute);
}

// What the user types may be a name or an address of the channel's page. The last column says
// whether the result counts as a Twitch login name.
void ConfigTest::normalizeChannel_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("channel");
  QTest::addColumn<bool>("login");
  QTest::newRow("name") << "shroud"
                        << "shroud" << true;
  QTest::newRow("blanks around") << " \tshroud \n"
                                 << "shroud" << true;
  QTest::newRow("address") << "https://www.twitch.tv/shroud"
                           << "shroud" << true;
  QTest::newRow("address without www, over http, with a slash") << "http://twitch.tv/shroud/"
                                                                << "shroud" << true;
  // Works without a scheme, and drops what follows the name: the videos page and the query. The
  // capital in the name is kept.
  QTest::newRow("address without scheme, of the videos page")
      << "www.twitch.tv/Shroud/videos?filter=archives"
      << "Shroud" << true;
  QTest::newRow("address in capitals") << "HTTPS://WWW.TWITCH.TV/Shroud_1"
                                       << "Shroud_1" << true;
  QTest::newRow("mobile address with a query") << "m.twitch.tv/shroud?sr=a"
                                               << "shroud" << true;
  // The address is recognized but holds no name, so the result is empty, which is no valid login.
  QTest::newRow("address without a name") << "https://www.twitch.tv/"
                                          << "" << false;
  // An address of another site comes back unchanged, so that a later message can show what was
  // typed instead of a piece of it.
  QTest::newRow("another site") << "https://example.com/shroud"
                                << "https://example.com/shroud" << false;
  // Blanks and line feeds are removed only at the ends; one in the middle stays and makes the name
  // invalid.
  QTest::newRow("a line feed inside") << "shroud\nother"
                                      << "shroud\nother" << false;
}

void ConfigTest::normalizeChannel() {
  QFETCH(QString, typed);
  QFETCH(QString, channel);
  QFETCH(bool, login);
  const std::string name = vantrel::normalizeChannel(typed.toStdString());
  QCOMPARE(QString::fromStdString(name), channel);
  QCOMPARE(isTwitchLogin(name), login);
}

// The three known features have wording of their own, while any other gives back its name, even an
// empty one. The lines after that check that fileExists accepts a file but neither a folder nor a
// path that leads nowhere.
void ConfigTest::featureLabels() {
  QCOMPARE(featureCut.label(), std::string("the cut"));
  QCOMPARE(featureIntro.label(), std::string("the intro"));
  QCOMPARE(featureUploads.label(), std::string("automatic uploads"));
  QCOMPARE(Feature{""}.label(), std::string(""));
  QCOMPARE(Feature{"other"}.label(), std::string("other"));
  QVERIFY(fileExists(dir_ / "intro.mp4"));
  QVERIFY(!fileExists(dir_));
  QVERIFY(!fileExists(dir_ / "nothing"));
}

// A change to the record handed out must not reach the store before set is called with it;
// otherwise an edit in progress would be seen by other readers.
void ConfigTest::storeHandsOutCopies() {
  ConfigStore store;
  store.set(valid_);
  Config copy = store.get();
  copy.channel = "changed";
  QCOMPARE(store.get().channel, std::string("shroud"));
  store.set(copy);
  QCOMPARE(store.get().channel, std::string("changed"));
}

// Compares the table with the record by the addresses of the members in one object. A member added
// to Config without a row raises memberCount by one but not the number of addresses, so the last
// check fails.
void ConfigTest::everyMemberHasARow() {
  // The members the rows reach, and the one kept out of the file on purpose.
  const Config c;
  std::set<const void*> reached{&c.clientSecretInStore};
  for (const Setting& row : settingRows) {
    // Each row holds a pointer to a member, whose type varies with the setting; visit applies it
    // to the one object c to get an address.
    std::visit([&](auto member) { reached.insert(&(c.*member)); }, row.member);
  }
  // A set keeps each address once, so two rows for the same member would make it smaller than the
  // table. The 1 is for clientSecretInStore, which must not have a row.
  QCOMPARE(reached.size(), settingRows.size() + 1);  // no member reached twice
  QCOMPARE(reached.size(), memberCount<Config>());
}

// Checks the rules between the columns of each row, which the compiler cannot check because an
// unused column is simply null or none.
void ConfigTest::rowsAreConsistent() {
  std::set<std::string> keys;
  std::set<std::string> names;
  for (const Setting& row : settingRows) {
    // Compared in lower case because a file's keys are read in any letter case: two keys that
    // differ only in case could not be told apart.
    QVERIFY2(keys.insert(asciiLower(row.key)).second, row.key);
    // Looking a row up by its member must lead to the same entry of the table, not to an equal
    // copy, hence the comparison of addresses.
    QCOMPARE(settingOf(row.member), &row);
    const bool shown = row.control != Control::none;
    // A setting has a group exactly when it has a control; one without the other is refused in
    // either direction.
    QCOMPARE(row.group != SettingsGroup::none, shown);
    if (shown) {
      // The null check comes first, so only real names go into the set; insert then reports a name
      // used twice.
      QVERIFY2(row.name != nullptr && names.insert(row.name).second, row.key);
      QVERIFY2(row.label != nullptr, row.key);
    }
    // A check names the setting in its message, and a gated one offers to turn its feature off.
    QCOMPARE(row.pass != CheckPass::none,
             row.missing != nullptr || row.range != nullptr || row.check != nullptr);
    if (row.pass != CheckPass::none) {
      QVERIFY2(row.field != nullptr && row.what != nullptr, row.key);
    }
    if (row.onlyWhen != nullptr) {
      // A setting that counts only while another is on must point to one whose row names a
      // feature.
      QVERIFY2(settingOf(row.onlyWhen)->feature != nullptr, row.key);
    }
  }
}

// Supplies main without a graphical application, so the tests run where there is no display. The
// include below is needed because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
