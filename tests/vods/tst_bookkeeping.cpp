/*
 * Checks the download bookkeeping against real files in a temporary folder: a test writes exact
 * bytes with put(), calls the Bookkeeping in books_, then compares the returned values or the
 * bytes that slurp() reads back. The "_data" functions supply rows for the test of the same name,
 * where the file content is an input and often part of the expected result too. init() replaces
 * both the folder and books_ before each row, so tests share no state and may run alone or in any
 * order. The later tests cover the plain functions around a download: reading file names, picking
 * the newest file and building yt-dlp's arguments.
 */
#include <QTest>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <cmath>
#include <fstream>

#include "app/text.h"
#include "vods/bookkeeping_internal.h"
#include "vods/download.h"
#include "vods/download_internal.h"

using namespace vantrel;

namespace {

// Replaces whatever the file held. Binary mode keeps "\r\n" and a missing last line feed exactly
// as given, on Windows too. The stream is a temporary, so the file is flushed and closed when the
// statement ends, before the code under test opens it.
void put(const fs::path& path, const QByteArray& data) {
  std::ofstream(path, std::ios::binary) << data.toStdString();
}

// A file that is not there reads as empty, so a comparison with empty bytes cannot tell the two
// apart; tests that care ask fs::exists().
QByteArray slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return QByteArray::fromStdString({std::istreambuf_iterator<char>(in), {}});
}

}  // namespace

// Qt Test runs the private slots as tests, apart from the reserved name init() and the "_data"
// slots, which it calls to fill the table for the slot they are named after. A new table needs
// both halves declared here.
class BookkeepingTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void scannedChannels_data();
  void scannedChannels();
  void processedVods_data();
  void processedVods();
  void labels_data();
  void labels();
  void streams_data();
  void streams();
  void forgetKeepsEveryOtherByte();
  void missingAndStrangeFiles();
  void resetRemovesAllThree();
  void skippedVods();
  void fileNames_data();
  void fileNames();
  void newestVodFile();
  void argumentLists();

 private:
  // Owns the folder on disk: replacing or destroying it deletes the folder with everything in it.
  // books_ is optional because its folder is known only once init() has made one.
  std::unique_ptr<QTemporaryDir> tmp_;
  std::optional<Bookkeeping> books_;
};

// Qt calls this before every test function and again before every data row. A row such as "no
// file" relies on that, since a file left by the row before would change its result.
void BookkeepingTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  const fs::path config = fs::path(tmp_->path().toStdString()) / "config";
  fs::create_directories(config);
  books_.emplace(config);
  QCOMPARE(books_->archivePath(), config / "archive.txt");
}

void BookkeepingTest::scannedChannels_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("channel");
  QTest::addColumn<bool>("scanned");
  QTest::addColumn<bool>("markable");  // a Twitch login, so it may be written
  QTest::newRow("same") << QByteArray("MyChannel\n") << "MyChannel" << true << true;
  QTest::newRow("other case") << QByteArray("MyChannel\n") << "mychannel" << true << true;
  // Lines of the file are trimmed and compared without regard to case: "  MyChannel \r" matches
  // "mychannel".
  QTest::newRow("spaces and crlf")
      << QByteArray("other\r\n  MyChannel \r\n") << "mychannel" << true << true;
  // Case folding goes beyond ASCII: the file's capital E with acute matches the small one asked
  // for. The name is still refused for writing, because looking up and marking have separate
  // rules.
  QTest::newRow("unicode case") << QByteArray("\xc3\x89t\xc3\xa9\n") << "\xc3\xa9t\xc3\xa9" << true
                                << false;
  QTest::newRow("last line without lf") << QByteArray("a\nb") << "B" << true << true;
  // Only the file's side is trimmed. " abc" is looked up with its space and so misses the line
  // "abc".
  QTest::newRow("name itself not trimmed") << QByteArray("abc\n") << " abc" << false << false;
  QTest::newRow("prefix is not enough")
      << QByteArray("mychannel2\n") << "mychannel" << false << true;
  // Blank lines in the file must not make the empty name count as scanned.
  QTest::newRow("empty name") << QByteArray("\n\n") << "" << false << false;
  // A null QByteArray, unlike an empty one, tells the test to create no file at all.
  QTest::newRow("no file") << QByteArray() << "x" << false << true;
  // Written, it would be two lines, and the channel would be cataloged again on every run.
  QTest::newRow("line feed in the name")
      << QByteArray("other\n") << "my\nchannel" << false << false;
}

void BookkeepingTest::scannedChannels() {
  QFETCH(QByteArray, file);
  QFETCH(QString, channel);
  QFETCH(bool, scanned);
  QFETCH(bool, markable);
  if (!file.isNull()) {
    put(books_->scannedChannelsPath(), file);
  }
  // Asked before marking, since marking changes the answer for the rows that start out unscanned.
  QCOMPARE(books_->isChannelScanned(channel.toStdString()), scanned);
  auto marked = books_->markChannelScanned(channel.toStdString());
  // The empty name has an error text of its own, so it is handled before the other names that may
  // not be written.
  if (channel.isEmpty()) {
    QCOMPARE(marked.error().text(), std::string("channel is empty"));
    return;
  }
  if (!markable) {
    QCOMPARE(marked.error().text(), "channel name " + quoted(channel.toStdString()) +
                                        " is not valid: a Twitch channel name has 1 to 25 "
                                        "letters, digits or underscores");
    // A refused name must leave the file byte for byte as it was.
    QCOMPARE(slurp(books_->scannedChannelsPath()), file);
    return;
  }
  QVERIFY(marked.has_value());
  const QByteArray after = slurp(books_->scannedChannelsPath());
  // Marking a channel that is already listed writes nothing: "a\nb" asked for "B" stays as it is,
  // without even gaining a last line feed. A new one is appended in the spelling given, so
  // "mychannel2\n" becomes "mychannel2\nmychannel\n".
  QCOMPARE(after, scanned ? file : file + channel.toUtf8() + "\n");
  QVERIFY(books_->isChannelScanned(channel.toStdString()));
#ifndef _WIN32
  // The mode is checked only where markChannelScanned() created the file; otherwise put() made it,
  // with the mode the process's umask gave.
  if (file.isNull()) {
    struct stat st{};
    ::stat(books_->scannedChannelsPath().c_str(), &st);
    QCOMPARE(st.st_mode & 0777, 0600u);
  }
#endif
}

void BookkeepingTest::processedVods_data() {
  QTest::addColumn<QByteArray>("archive");
  QTest::addColumn<QByteArray>("names");
  QTest::addColumn<QStringList>("labels");  // newest first
  // v3's date has seven digits, so it counts as no date; compared as text, "2024011" would have
  // come before "20240105". v9 has no names line at all. Both go after the dated ones, where the
  // greater id v9 comes first.
  QTest::newRow("dates newest first, unknown id last")
      << QByteArray("twitch v1\ntwitch v3\n\ntwitch v9\ntwitch v2\n")
      << QByteArray(
             "v1\t20240105\tEvening stream\nv2\t20240301\tMarch\r\n"
             "v3\t2024011\tShort date\n")
      << QStringList{"2024-03-01  March", "2024-01-05  Evening stream", "id v9", "Short date"};
  // Length is compared before text, which orders the numbers in the ids correctly: v100, v11, v10,
  // v9. Plain text order would put v9 first.
  QTest::newRow("same date: longer id, then greater id")
      << QByteArray("twitch v10\ntwitch v9\ntwitch v100\ntwitch v11\n")
      << QByteArray("v10\t20240101\tA\nv9\t20240101\tB\nv100\t20240101\tC\nv11\t20240101\tD\n")
      << QStringList{"2024-01-01  C", "2024-01-01  D", "2024-01-01  A", "2024-01-01  B"};
  // The id is the last word of an archive line, whatever stands before it and however many spaces
  // surround it. A names line is split at its first two tabs only, so a third one belongs to the
  // title.
  QTest::newRow("last names line wins, tab stays in title")
      << QByteArray("x y  v5  \n") << QByteArray("v5\t20230101\tOld\nv5\t20230102\tNew\tpart two\n")
      << QStringList{"2023-01-02  New\tpart two"};
  // The archive decides what is listed, line by line, and repeated lines are not merged. An empty
  // title is replaced by the id in parentheses.
  QTest::newRow("duplicates are all taken")
      << QByteArray("twitch v1\ntwitch v1\n") << QByteArray("v1\t20240105\t\n")
      << QStringList{"2024-01-05  (id v1)", "2024-01-05  (id v1)"};
  // Names alone list nothing: a VOD must be in the archive to appear.
  QTest::newRow("no archive") << QByteArray() << QByteArray("v1\t20240105\tX\n") << QStringList{};
}

void BookkeepingTest::processedVods() {
  QFETCH(QByteArray, archive);
  QFETCH(QByteArray, names);
  QFETCH(QStringList, labels);
  if (!archive.isNull()) {
    put(books_->archivePath(), archive);
  }
  put(books_->vodNamesPath(), names);
  auto vods = books_->processedVods();
  QVERIFY(vods.has_value());
  QStringList got;
  for (const auto& v : *vods) {
    // The blank line in the first row's archive must not turn into an entry without an id.
    QVERIFY(!v.id.empty());
    got << QString::fromStdString(v.label());
  }
  QCOMPARE(got, labels);
}

void BookkeepingTest::labels_data() {
  QTest::addColumn<QString>("date");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("label");
  QTest::newRow("date and title") << "20240105"
                                  << "Evening stream"
                                  << "2024-01-05  Evening stream";
  QTest::newRow("date only") << "20240105"
                             << ""
                             << "2024-01-05  (id v42)";
  QTest::newRow("title only") << ""
                              << "Evening stream"
                              << "Evening stream";
  QTest::newRow("nothing") << ""
                           << ""
                           << "id v42";
  // Dashes are put in only when all eight bytes are digits; other text of that length is shown
  // unchanged. Cut blindly after the fourth and sixth byte it would read "2024--1--5".
  QTest::newRow("8 bytes, not digits") << "2024-1-5"
                                       << "T"
                                       << "2024-1-5  T";
  // A date of any other length is left out of the label, which then falls back to the title alone.
  QTest::newRow("7 bytes not shown") << "2024015"
                                     << "T"
                                     << "T";
}

void BookkeepingTest::labels() {
  QFETCH(QString, date);
  QFETCH(QString, title);
  QFETCH(QString, label);
  // Fills id, date and title in that order; the fourth member, the reason for a skip, keeps its
  // default.
  const ProcessedVod v{"v42", date.toStdString(), title.toStdString()};
  QCOMPARE(QString::fromStdString(v.label()), label);
}

namespace {

// "start: s-e Title|..." with "none" for an unknown start and "inf" for an open end.
QString describe(const VodStream& stream) {
  QStringList chapters;
  for (const VodChapter& c : stream.chapters) {
    chapters << QString("%1-%2 %3")
                    .arg(c.start)
                    .arg(std::isinf(c.end) ? QString("inf") : QString::number(c.end))
                    .arg(QString::fromStdString(c.title));
  }
  // With no chapters the text ends after the colon, as in "7: ", which keeps a known VOD without
  // chapters distinct from one that is missing.
  return (stream.start ? QString::number(*stream.start) : QString("none")) + ": " +
         chapters.join(u'|');
}

}  // namespace

void BookkeepingTest::streams_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("v1");  // describe() of v1; empty when it is not there
  QTest::newRow("Twitch's chapters")
      << QByteArray(
             "v1\t1590770569\t[{\"start_time\": 0, \"end_time\": 573, \"title\": \"League of "
             "Legends\"}, {\"start_time\": 573, \"end_time\": 3922, \"title\": \"Art\"}]\n")
      << "1590770569: 0-573 League of Legends|573-3922 Art";
  QTest::newRow("only the game")
      << QByteArray(
             "v1\t1658267731\t[{\"title\": \"Chess\", \"start_time\": 0, \"end_time\": 8353}]")
      << "1658267731: 0-8353 Chess";
  // A null end is an open end, read as infinity, and "NA" in the second field is an unknown start.
  QTest::newRow("the game of a VOD of unknown length")
      << QByteArray("v1\tNA\t[{\"title\": \"Chess\", \"start_time\": 0, \"end_time\": null}]")
      << "none: 0-inf Chess";
  // A has no start and, being first, gets 0; its end is B's start, 100. B has no end and no
  // chapter after it, so it stays open.
  QTest::newRow("missing times come from the neighbours")
      << QByteArray("v1\t7\t[{\"title\": \"A\"}, {\"start_time\": 100, \"title\": \"B\"}]")
      << "7: 0-100 A|100-inf B";
  QTest::newRow("escaped text") << QByteArray(
                                       "v1\t7\t[{\"start_time\": 0, \"end_time\": 10.5, \"title\": "
                                       "\"Pok\\u00e9mon \\ud83c\\udfae\\t\\\"x\\\"\"}]\r\n")
                                << "7: 0-10.5 Pok\u00e9mon \U0001F3AE\t\"x\"";
  QTest::newRow("no chapters") << QByteArray("v1\t7\t[]\n") << "7: ";
  QTest::newRow("yt-dlp's NA") << QByteArray("v1\tNA\t\"NA\"\n") << "none: ";
  // The start and the chapters are read independently: JSON that breaks off costs the chapters
  // only.
  QTest::newRow("damaged chapters keep the start")
      << QByteArray("v1\t7\t[{\"start_time\": 0,\n") << "7: ";
  QTest::newRow("a chapter that is no object") << QByteArray("v1\t7\t[1, 2]\n") << "7: ";
  // 1.5 is not rounded or cut to 1; the start becomes unknown, while v1 keeps its entry.
  QTest::newRow("a start that is no whole number")
      << QByteArray("v1\t1.5\t[]\nv2\t9\t[]\n") << "none: ";
  // The later line replaces the earlier one whole, start and chapters together.
  QTest::newRow("the last line wins")
      << QByteArray("v1\t1\t[]\nv1\t2\t[{\"start_time\": 0, \"end_time\": 5, \"title\": \"x\"}]")
      << "2: 0-5 x";
  // Two fields, one field and an empty id each make a line that is passed over, so v1 has no
  // entry.
  QTest::newRow("too few fields") << QByteArray("v1\t7\nv1\n\t\t[]\n") << "";
}

void BookkeepingTest::streams() {
  QFETCH(QByteArray, file);
  QFETCH(QString, v1);
  put(books_->chaptersPath(), file);
  const auto streams = books_->readStreams();
  const auto it = streams.find("v1");
  // A missing v1 gives a null QString, which equals the empty text in the table. An entry never
  // describes as empty, since the colon is always there.
  QCOMPARE(it == streams.end() ? QString() : describe(it->second), v1);
  QVERIFY(!streams.contains(""));
}

void BookkeepingTest::forgetKeepsEveryOtherByte() {
  // Dropping v1 takes out its first, third and last line, each with its own ending: "\r\n", "\n"
  // and none. The blank line and "foo v12\r\n" stay, because ids are compared whole and not by
  // their beginning.
  put(books_->archivePath(), "twitch v1\r\ntwitch v2\ntwitch v1\n\nfoo v12\r\ntwitch v1");
  put(books_->vodNamesPath(),
      "v1\t20240101\tOne\r\n v2 \t20240102\tTwo\nv1\t20240103\tAgain\nv11\tx");
  put(books_->chaptersPath(), "v1\tNA\t[]\nv2\t5\t[]\n");
  QVERIFY(books_->forgetVod("v1").has_value());
  QCOMPARE(slurp(books_->archivePath()), QByteArray("twitch v2\n\nfoo v12\r\n"));
  // Names lines are matched by their first field. " v2 " keeps its odd spaces and v11 its missing
  // line feed, since lines that stay are copied and not written anew.
  QCOMPARE(slurp(books_->vodNamesPath()), QByteArray(" v2 \t20240102\tTwo\nv11\tx"));
  QCOMPARE(slurp(books_->chaptersPath()), QByteArray("v2\t5\t[]\n"));
  QVERIFY(!books_->isArchived("v1"));
  QVERIFY(books_->isArchived("v2"));
  QVERIFY(!books_->isArchived("V2"));  // ids compare exactly
  // Nothing to drop still rewrites nothing away.
  QVERIFY(books_->forgetVod("v404").has_value());
  QCOMPARE(slurp(books_->archivePath()), QByteArray("twitch v2\n\nfoo v12\r\n"));

  QCOMPARE(books_->forgetVod("").error().text(), std::string("vod id is empty"));
  QCOMPARE(dropLines("", [](std::string_view) { return true; }).error().text(),
           std::string("missing path or selector"));
  QCOMPARE(dropLines(books_->archivePath(), nullptr).error().text(),
           std::string("missing path or selector"));

  // A failed archive rewrite leaves the names file alone.
  fs::remove(books_->archivePath());
  // A directory in the archive's place makes the rewrite fail even for root, whom permission bits
  // would not stop.
  fs::create_directory(books_->archivePath());
  put(books_->vodNamesPath(), "v2\t1\tT\n");
  QVERIFY(!books_->forgetVod("v2"));
  // The archive has to be rewritten first: the other way round, this failure would leave v2
  // archived but without its name.
  QCOMPARE(slurp(books_->vodNamesPath()), QByteArray("v2\t1\tT\n"));
}

void BookkeepingTest::missingAndStrangeFiles() {
  // A missing archive is an empty list and not an error, as on a first run.
  QVERIFY(books_->processedVods()->empty());
  QVERIFY(!books_->isArchived("v1"));
  // The empty id is never archived, whatever the file holds.
  QVERIFY(!books_->isArchived(""));
  QVERIFY(books_->forgetVod("v1").has_value());
  QVERIFY(!fs::exists(books_->archivePath()));  // nothing created
  QVERIFY(books_->readVodNames().empty());

  // Binary garbage and white-space-only lines: no crash, no invented ids.
  QByteArray garbage("\x00\x01\xff\xfe \t\r\n   \n\x80\x81 v7\n", 18);
  put(books_->archivePath(), garbage);
  put(books_->vodNamesPath(), QByteArray("\t\t\n \x00\xff\tdate\n", 12));
  auto ids = books_->archivedIds();
  QVERIFY(ids.has_value());
  // The odd bytes of the first line count as an id like any other word, the line of spaces gives
  // none, and v7 comes last because file order is kept.
  QCOMPARE(ids->size(), size_t(2));
  QCOMPARE(ids->back(), std::string("v7"));
  QVERIFY(books_->processedVods().has_value());

  // An archive that cannot be read is an error for the list, "nothing" for the question.
  fs::remove(books_->archivePath());
  fs::create_directory(books_->archivePath());
  QVERIFY(!books_->processedVods());
  QVERIFY(!books_->isArchived("v7"));
}

void BookkeepingTest::resetRemovesAllThree() {
  // With none of the files there yet, the reset still succeeds.
  QVERIFY(books_->resetArchive().has_value());
  put(books_->archivePath(), "twitch v1\n");
  put(books_->scannedChannelsPath(), "c\n");
  put(books_->vodNamesPath(), "v1\t\t\n");
  put(books_->skippedPath(), "v2\tno\n");
  put(books_->chaptersPath(), "v1\t5\t[]\n");
  // Has to remove all five files just written, the skipped VODs and the chapters included.
  QVERIFY(books_->resetArchive().has_value());
  QVERIFY(!fs::exists(books_->chaptersPath()));
  QVERIFY(!fs::exists(books_->archivePath()));
  QVERIFY(!fs::exists(books_->scannedChannelsPath()));
  QVERIFY(!fs::exists(books_->vodNamesPath()));
  QVERIFY(!fs::exists(books_->skippedPath()));
}

void BookkeepingTest::skippedVods() {
  // yt-dlp's last line may lack its line feed.
  put(books_->archivePath(), "twitch v1\ntwitchvod v5");
  put(books_->vodNamesPath(), "v1\t20240101\tOne\n");
  // The tab, the carriage return and the line feed each become one space and the ends are trimmed,
  // hence the two spaces before "sorry". Unchanged, the reason would break the file's form of one
  // line per VOD with a tab after the id.
  QVERIFY(books_->rememberSkipped("v3", " Subscribers\tonly,\r\nsorry ").has_value());
  // v1 is in the archive already, so only the file of skipped VODs gains a line for it.
  QVERIFY(books_->rememberSkipped("v1", "refused later").has_value());
  QCOMPARE(slurp(books_->skippedPath()),
           QByteArray("v3\tSubscribers only,  sorry\nv1\trefused later\n"));
  // yt-dlp's own line for a Twitch VOD, so that it passes over v3; v1 was there already.
  QCOMPARE(slurp(books_->archivePath()), QByteArray("twitch v1\ntwitchvod v5\ntwitchvod v3\n"));
  // A VOD yt-dlp named was fetched after all: its name outweighs the skip.
  QCOMPARE(
      books_->processedVods().value_or(std::vector<ProcessedVod>{}),
      (std::vector<ProcessedVod>{
          {"v1", "20240101", "One"}, {"v5", "", ""}, {"v3", "", "", "Subscribers only,  sorry"}}));

  // Only an id of a Twitch VOD goes into the files.
  for (const std::string id : {"", "v", "3", "v3\ntwitchvod v9", "v1x", "../v1"}) {
    // An id is "v" followed by digits and nothing else. The one with a line feed would otherwise
    // add a second archive line and make yt-dlp pass over v9 as well.
    QCOMPARE(books_->rememberSkipped(id, "x").error().text(), "not a Twitch VOD id: " + quoted(id));
  }
  QCOMPARE(slurp(books_->skippedPath()).count('\n'), 2);

  // Forgetting it lets the next run ask for it again.
  QVERIFY(books_->forgetVod("v3").has_value());
  QCOMPARE(slurp(books_->skippedPath()), QByteArray("v1\trefused later\n"));
  // The archive line that rememberSkipped() added must go too, or yt-dlp would keep passing over
  // the VOD.
  QVERIFY(!books_->isArchived("v3"));
}

void BookkeepingTest::fileNames_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("unfinished");
  QTest::addColumn<QString>("id");  // "!" for the error
  QTest::addColumn<bool>("vod");    // a name yt-dlp's output template gives a finished VOD
  QTest::newRow("finished") << "20240105-v2001.mp4" << false << "v2001" << true;
  // Only the last extension is taken off, so an unfinished name can yield "v2001.mp4", which is no
  // VOD id. Getting an id back therefore does not show that a file is a finished VOD.
  QTest::newRow("part") << "20240105-v2001.mp4.part" << true << "v2001.mp4" << false;
  QTest::newRow("part inside") << "20240105-v2001.part-Frag3" << true << "v2001" << false;
  QTest::newRow("temp") << "20240105-v2001.temp.mp4" << true << "v2001.temp" << false;
  QTest::newRow("ytdl") << "20240105-v2001.mp4.ytdl" << true << "v2001.mp4" << false;
  QTest::newRow("tmp") << "x-y.tmp" << true << "y" << false;
  // The endings of unfinished files are matched with case, unlike channel names.
  QTest::newRow("TMP in capitals counts as finished") << "x-y.TMP" << false << "y" << false;
  QTest::newRow("no dash") << "zzz.mp4" << false << "!" << false;
  // An empty id is an error, not an empty result.
  QTest::newRow("nothing after the dash") << "20240105-.mp4" << false << "!" << false;
  // Everything after the first dash is the id, so a date written with dashes leaves "01-05-v9",
  // which isVodFileName() refuses.
  QTest::newRow("first dash splits") << "2024-01-05-v9.mkv" << false << "01-05-v9" << false;
  QTest::newRow("another container") << "20240105-v2001.mkv" << false << "v2001" << true;
  QTest::newRow("date not known") << "NA-v2001.mp4" << false << "v2001" << true;
  // The id reads well here, but the extension is not one of a video, so the name is no VOD's.
  QTest::newRow("a picture") << "20240105-v2001.jpg" << false << "v2001" << false;
  QTest::newRow("one format of several")
      << "20240105-v2001.f1080p.mp4" << false << "v2001.f1080p" << false;
  QTest::newRow("Windows' folder settings") << "desktop.ini" << false << "!" << false;
  QTest::newRow("Windows' thumbnails") << "Thumbs.db" << false << "!" << false;
}

void BookkeepingTest::fileNames() {
  QFETCH(QString, name);
  QFETCH(bool, unfinished);
  QFETCH(QString, id);
  QFETCH(bool, vod);
  QCOMPARE(isUnfinishedDownload(name.toStdString()), unfinished);
  QCOMPARE(isVodFileName(name.toStdString()), vod);
  // The id comes from the last part of the path, while the error quotes the whole path.
  const fs::path path = fs::path("/work/raw") / name.toStdString();
  auto got = vodIdFromFilename(path);
  if (id == "!") {
    QCOMPARE(got.error().text(), "no VOD id in file name " + quoted(pathToUtf8(path)));
  } else {
    QCOMPARE(QString::fromStdString(*got), id);
  }
}

void BookkeepingTest::newestVodFile() {
  // By date, then the longer id; a name without a date is older than all.
  const PathSet files{"/r/20241009-v99999.mp4", "/r/20241010-v999.mp4", "/r/20241010-v1000.mp4",
                      "/r/NA-v123456.mp4"};
  // The date outweighs the id: v99999 is a day older and loses. On the same day v1000 beats v999
  // by length, where text order would choose v999.
  QCOMPARE(newestFile(files), fs::path("/r/20241010-v1000.mp4"));
  QCOMPARE(newestFile({"/r/NA-v123456.mp4"}), fs::path("/r/NA-v123456.mp4"));
  // No files give an empty path, which a caller has to check for.
  QCOMPARE(newestFile({}), fs::path());
}

void BookkeepingTest::argumentLists() {
  QCOMPARE(vodUrl("v2001"), std::string("https://www.twitch.tv/videos/2001"));
  QCOMPARE(vodUrl("2001"), std::string("https://www.twitch.tv/videos/2001"));
  // Just one leading "v" is taken off, and what follows is not checked.
  QCOMPARE(vodUrl("vv1"), std::string("https://www.twitch.tv/videos/v1"));
  // The exit status is found through the wrapping error, and it alone decides: the same words in a
  // plain error do not count.
  QVERIFY(isMaxDownloadsAbort(wrapf(Error::exitStatus(101), "x: {}", "exit status 101")));
  QVERIFY(!isMaxDownloadsAbort(Error::exitStatus(1)));
  QVERIFY(!isMaxDownloadsAbort(Error("exit status 101")));

  Config cfg = defaultConfig("/data");
  cfg.channel = "My_Channel";
  cfg.workDir = "/w";
  const std::string archive = pathToUtf8(books_->archivePath());
  const std::string names = pathToUtf8(books_->vodNamesPath());
  const std::vector<std::string> progress = {
      "--newline", "--progress-delta", "1", "--progress-template",
      "download:VANTREL-PROGRESS %(info.upload_date)s|%(info.id)s|%(progress.downloaded_bytes)s|"
      "%(progress.total_bytes)s|%(progress.total_bytes_estimate)s|%(progress.fragment_index)s|%("
      "progress.fragment_count)s|%(progress._speed_str)s|%(progress._eta_str)s"};
  // The comparison covers the order as well as the content, so a new or moved argument in
  // ytdlpArgs() has to be repeated here.
  std::vector<std::string> expected = {
      "--download-archive",
      archive,
      "--match-filter",
      "!is_live",
      "--no-simulate",
      "--no-quiet",
      "-o",
      pathToUtf8(fs::path("/w") / "raw" / "%(upload_date)s-%(id)s.%(ext)s")};
  expected.insert(expected.end(), progress.begin(), progress.end());
  // These templates write the lines that processedVods() and readStreams() take apart: id, date
  // and title in one file, id, start and chapters as JSON in the other. The tabs and the order of
  // the fields must change on both sides together.
  expected.insert(
      expected.end(),
      {"--print-to-file", "after_move:%(id)s\t%(upload_date)s\t%(title)s", names, "--print-to-file",
       "after_move:%(id)s\t%(release_timestamp,timestamp)s\t%(chapters)j",
       pathToUtf8(books_->chaptersPath()), "-S", "codec:h264:aac", "--remux-video", "mp4",
       "--concurrent-fragments", "4"});
  expected.push_back("https://www.twitch.tv/My_Channel/videos?filter=archives");
  QCOMPARE(ytdlpArgs(cfg, *books_, rawDir(cfg)), expected);

  // The connections setting goes to yt-dlp, and a count the checks would refuse never does.
  const auto connections = [&cfg](int64_t n) {
    // Changes the shared cfg through the reference, so the last count tried would stay in it; it
    // is set back to 4 below.
    cfg.downloadConnections = n;
    return connectionArgs(cfg);
  };
  QCOMPARE(connections(9), (std::vector<std::string>{"--concurrent-fragments", "9"}));
  // Counts are brought into the range 1 to 16: 0 becomes 1 and 99 becomes 16.
  QCOMPARE(connections(0), (std::vector<std::string>{"--concurrent-fragments", "1"}));
  QCOMPARE(connections(99), (std::vector<std::string>{"--concurrent-fragments", "16"}));
  cfg.downloadConnections = 4;

  // An absolute ffmpeg is handed on to yt-dlp.
#ifdef _WIN32
  cfg.ffmpegPath = "C:/ffmpeg/bin/ffmpeg.exe";
#else
  cfg.ffmpegPath = "/opt/ffmpeg/bin/ffmpeg";
#endif
  QCOMPARE(downloadFormatArgs(cfg),
           (std::vector<std::string>{"-S", "codec:h264:aac", "--remux-video", "mp4",
                                     "--ffmpeg-location", cfg.ffmpegPath}));
  cfg.ffmpegPath = "bin/ffmpeg";
  // A relative path adds no "--ffmpeg-location", which leaves the two format options with their
  // values.
  QCOMPARE(downloadFormatArgs(cfg).size(), size_t(4));
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc file has to be
// included after the class because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(BookkeepingTest)
#include "tst_bookkeeping.moc"
