/*
 * Checks how lines printed by yt-dlp and ffmpeg become progress texts, percentages and times left,
 * and how seconds are written and read as clock times. Most tests are table-driven: a slot ending
 * in _data fills rows, and the slot of the same name without the ending runs once for each of
 * them. Lines go in as plain strings, so neither program is started. The last two tests feed a
 * YtdlpProgressReader with a clock they set themselves, which must be moved before each read.
 */
#include <QTest>

#include <QFile>

#include <cmath>

#include "tools/ffmpeg_progress.h"
#include "tools/timestamps.h"
#include "tools/ytdlp_progress_internal.h"

using namespace vantrel;

namespace {

// Collects what a context reports and what a log function logs.
struct Sink {
  QStringList reported;
  QStringList logged;
  Context ctx;
  LogFunc logf;
  // Both functions hold this Sink's address, so a Sink must stay where it was built: a copy would
  // still write into the lists of the first one.
  Sink() {
    ctx = withProgress(Context::background(),
                       [this](const std::string& t) { reported << QString::fromStdString(t); });
    logf = [this](const std::string& t) { logged << QString::fromStdString(t); };
  }
};

}  // namespace

// The class has no data members, so no row can see what an earlier one left behind; each test
// builds its own Sink, FfmpegStatus or reader.
class ProgressTest : public QObject {
  Q_OBJECT

 private slots:
  void ytdlpLines_data();
  void ytdlpLines();
  void catalogLines_data();
  void catalogLines();
  void ffmpegBlocks_data();
  void ffmpegBlocks();
  void ffmpegHandler();
  void howFarAndHowLong_data();
  void howFarAndHowLong();
  void clock_data();
  void clock();
  void timestamps_data();
  void timestamps();
  void progressArguments();
  void parallelDownloads_data();
  void parallelDownloads();
  void eachVodStartsAfresh();
};

// A row fills either reported or logged, and a blank line fills neither. The first row has no
// total, so the estimate serves: 644245094 of 1610612736 bytes is 40.0%, and the "~" marks the
// size as estimated. 1610612736 / 1024^3 gives 1.50GiB.
void ProgressTest::ytdlpLines_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("reported");  // empty: not a progress line
  QTest::addColumn<QString>("logged");

  // Fields: date, id, downloaded bytes, total, estimate, fragment, fragment count, speed, time
  // left; a number yt-dlp does not know is "NA".
  QTest::newRow("twitch: the total unknown, the estimate known")
      << "VANTREL-PROGRESS 20240105|v2001|644245094|NA|1610612736.0|12|30|   3.20MiB/s|05:12"
      << "downloading VOD 2024-01-05 (id v2001): 40.0% of ~1.50GiB at 3.20MiB/s, 05:12 left"
      << "";
  // An exact total shows no "~": 52428800 of 104857600 bytes is 50.0%, and 104857600 / 1024^2 is
  // 100.00MiB.
  QTest::newRow("the total known")
      << "VANTREL-PROGRESS 20240105|v2001|52428800|104857600|NA|NA|NA|1.00MiB/s|00:50"
      << "downloading VOD 2024-01-05 (id v2001): 50.0% of 100.00MiB at 1.00MiB/s, 00:50 left"
      << "";
  // The time left is copied from the line as text, so yt-dlp's "NA" shows up unchanged even at
  // 100.0%.
  QTest::newRow("finished")
      << "VANTREL-PROGRESS 20240105|v2001|1536|1536|NA|NA|NA|1.00KiB/s|NA"
      << "downloading VOD 2024-01-05 (id v2001): 100.0% of 1.50KiB at 1.00KiB/s, NA left"
      << "";
  // With neither total nor estimate, the text counts fragments instead of giving a percentage. The
  // blank before the speed is trimmed away.
  QTest::newRow("only the fragments known")
      << "VANTREL-PROGRESS 20240105|v1|1048576|NA|NA|3|12| Unknown B/s|Unknown"
      << "downloading VOD 2024-01-05 (id v1): fragment 3 of 12 at Unknown B/s, Unknown left"
      << "";
  QTest::newRow("nothing but the bytes so far")
      << "VANTREL-PROGRESS 20240105|v1|300|NA|NA|NA|NA|1MiB/s|NA"
      << "downloading VOD 2024-01-05 (id v1): 300.00B so far at 1MiB/s, NA left"
      << "";
  // Zero bytes is a known number, unlike "NA", and gives 0.0% rather than a missing percentage.
  // Blanks at both ends of the line are dropped.
  QTest::newRow("leading blanks before the marker")
      << "   VANTREL-PROGRESS 20240105|v1|0|NA|2147483648.0|0|10|1MiB/s|NA  "
      << "downloading VOD 2024-01-05 (id v1): 0.0% of ~2.00GiB at 1MiB/s, NA left"
      << "";
  QTest::newRow("odd date kept") << "VANTREL-PROGRESS NA|v1|1|2|NA|NA|NA|1MiB/s|1s"
                                 << "downloading VOD NA (id v1): 50.0% of 2.00B at 1MiB/s, 1s left"
                                 << "";
  // 3000 of 2000 bytes would be 150%, so the percentage stops at 100.0 while the size stays the
  // estimate: 2000 / 1024 is 1.95KiB.
  QTest::newRow("more done than the estimate")
      << "VANTREL-PROGRESS 20240105|v1|3000|NA|2000.0|9|10|1MiB/s|00:01"
      << "downloading VOD 2024-01-05 (id v1): 100.0% of ~1.95KiB at 1MiB/s, 00:01 left"
      << "";
  // The marker alone does not make a progress line: exactly nine fields must follow. With six,
  // eight or ten the line is logged like other output, so nothing yt-dlp printed is lost.
  QTest::newRow("the old six fields") << "VANTREL-PROGRESS 20240105|v1|1%|2GiB|1MiB/s|1s"
                                      << ""
                                      << "yt-dlp: VANTREL-PROGRESS 20240105|v1|1%|2GiB|1MiB/s|1s";
  QTest::newRow("eight fields") << "VANTREL-PROGRESS 20240105|v1|1|2|NA|NA|NA|1MiB/s"
                                << ""
                                << "yt-dlp: VANTREL-PROGRESS 20240105|v1|1|2|NA|NA|NA|1MiB/s";
  QTest::newRow("ten fields") << "VANTREL-PROGRESS a|b|1|2|3|4|5|f|g|h"
                              << ""
                              << "yt-dlp: VANTREL-PROGRESS a|b|1|2|3|4|5|f|g|h";
  // A size must be a number or "NA". One bad field turns the whole line into ordinary output
  // instead of counting as not known.
  QTest::newRow("a size that is not a number")
      << "VANTREL-PROGRESS 20240105|v1|1|2GiB|NA|NA|NA|1MiB/s|1s"
      << ""
      << "yt-dlp: VANTREL-PROGRESS 20240105|v1|1|2GiB|NA|NA|NA|1MiB/s|1s";
  // The blank after the marker belongs to it, so nine well-formed fields do not help here.
  QTest::newRow("marker without its blank") << "VANTREL-PROGRESSa|b|1|2|NA|NA|NA|e|f"
                                            << ""
                                            << "yt-dlp: VANTREL-PROGRESSa|b|1|2|NA|NA|NA|e|f";
  // The log line is the prefix "yt-dlp: " and then the line as it came, which is why three blanks
  // follow the colon.
  QTest::newRow("other line logged untrimmed") << "  [info] v1: Downloading  "
                                               << ""
                                               << "yt-dlp:   [info] v1: Downloading  ";
  QTest::newRow("blank line dropped") << "   \t"
                                      << ""
                                      << "";
}

// An empty column stands for an empty list, not for a list holding an empty text. Comparing whole
// lists also catches a line that is reported twice, or both reported and logged.
void ProgressTest::ytdlpLines() {
  QFETCH(QString, line);
  QFETCH(QString, reported);
  QFETCH(QString, logged);
  Sink sink;
  handleYtdlpLine(sink.ctx, sink.logf, line.toStdString());
  QCOMPARE(sink.reported, reported.isEmpty() ? QStringList() : QStringList{reported});
  QCOMPARE(sink.logged, logged.isEmpty() ? QStringList() : QStringList{logged});
  // Without a log function or a reporter nothing breaks.
  handleYtdlpLine(Context::background(), nullptr, line.toStdString());
}

// Cataloging is quieter than downloading: item counts are reported, warnings and errors are
// logged, and other information is dropped instead of logged.
void ProgressTest::catalogLines_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("reported");
  QTest::addColumn<QString>("logged");
  QTest::newRow("item") << "[download] Downloading item 5 of 120"
                        << "cataloging mychannel: 5 of 120"
                        << "";
  QTest::newRow("warning") << "WARNING: [twitch] unable to extract"
                           << ""
                           << "yt-dlp: WARNING: [twitch] unable to extract";
  // The word counts wherever it stands in the line, but the next row shows that its letter case
  // matters.
  QTest::newRow("error anywhere") << "something ERROR here"
                                  << ""
                                  << "yt-dlp: something ERROR here";
  QTest::newRow("lower-case warning dropped") << "warning: nothing"
                                              << ""
                                              << "";
  QTest::newRow("information dropped") << "[twitch:videos] mychannel: Downloading page 1"
                                       << ""
                                       << "";
  // The item number is too big for 64 bits. The line is then dropped whole, neither reported with
  // a wrapped number nor logged.
  QTest::newRow("number too large") << "Downloading item 99999999999999999999 of 3"
                                    << ""
                                    << "";
}

// The channel name in the report comes from the argument passed here, since the item lines do not
// carry it.
void ProgressTest::catalogLines() {
  QFETCH(QString, line);
  QFETCH(QString, reported);
  QFETCH(QString, logged);
  Sink sink;
  handleCatalogLine(sink.ctx, sink.logf, "mychannel", line.toStdString());
  QCOMPARE(sink.reported, reported.isEmpty() ? QStringList() : QStringList{reported});
  QCOMPARE(sink.logged, logged.isEmpty() ? QStringList() : QStringList{logged});
}

// A block is a run of key=value lines closed by a progress= line. In the first row 61500000
// microseconds are 61.5 s, shown as 0:01:01, and 61.5 / 240 is 25.6%, shown as 25%: both are cut,
// not rounded. The second block gives its position as out_time, 120 s of 240.
void ProgressTest::ffmpegBlocks_data() {
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<double>("total");
  QTest::addColumn<QStringList>("texts");
  QTest::newRow("two blocks with total")
      << QStringList{"frame=10",          "out_time_us=61500000",     "speed=250x",
                     "progress=continue", "out_time=00:02:00.000000", "speed= 300x ",
                     "progress=end"}
      << 240.0
      << QStringList{"trim: 0:01:01 of 0:04:00 (25%) at 250x",
                     "trim: 0:02:00 of 0:04:00 (50%) at 300x"};
  // A total of 0 means not known, so the text has neither "of" nor a percentage. A speed of N/A
  // leaves out the "at" part.
  QTest::newRow("no total, speed N/A")
      << QStringList{"out_time_us=5000000", "speed=N/A", "progress=continue"} << 0.0
      << QStringList{"trim: 0:00:05"};
  // The position lives on from block to block, so N/A in the second block repeats 5 s of 10
  // instead of falling back to zero.
  QTest::newRow("N/A position keeps the last one")
      << QStringList{"out_time_us=5000000", "progress=continue", "out_time_us=N/A", "out_time=N/A",
                     "progress=continue"}
      << 10.0 << QStringList{"trim: 0:00:05 of 0:00:10 (50%)", "trim: 0:00:05 of 0:00:10 (50%)"};
  // Both keys set the same position. In the first block -1 is passed over and 7.5 s stays; in the
  // second 9 s replaces 3 s because its line comes later.
  QTest::newRow("negative microseconds ignored, later key wins")
      << QStringList{"out_time=00:00:07.5", "out_time_us=-1",   "progress=continue",
                     "out_time_us=3000000", "out_time=0:00:09", "progress=continue"}
      << 0.0 << QStringList{"trim: 0:00:07", "trim: 0:00:09"};
  // 125 s of 100 s is capped at 100%, but the position is shown as it is, beyond the total.
  QTest::newRow("past the total shows 100%")
      << QStringList{"out_time_us=125000000", "progress=end"} << 100.0
      << QStringList{"trim: 0:02:05 of 0:01:40 (100%)"};
  // Blanks around a line are trimmed before its key is read, and a block that closes before a
  // position was given shows zero.
  QTest::newRow("lines without = ignored")
      << QStringList{"garbage", "  progress=continue  "} << 0.0 << QStringList{"trim: 0:00:00"};
}

// One status takes all the lines of a row, as values carry over between blocks. The text is asked
// for when consume returns true, which marks the end of a block.
void ProgressTest::ffmpegBlocks() {
  QFETCH(QStringList, lines);
  QFETCH(double, total);
  QFETCH(QStringList, texts);
  FfmpegStatus status;
  QStringList got;
  for (const auto& l : lines) {
    if (status.consume(l.toStdString())) {
      got << QString::fromStdString(status.text("trim", total));
    }
  }
  QCOMPARE(got, texts);
}

// The handler is empty when there is no reporter in the context or no function for the total, so a
// caller can test it before use. Finding the total may cost something, hence the counter: it must
// still be 0 after the three refusals.
void ProgressTest::ffmpegHandler() {
  int totalCalls = 0;
  auto total = [&] {
    ++totalCalls;
    return 60.0;
  };
  QVERIFY(!ffmpegProgressHandler(Context(), "scan", total));
  QVERIFY(!ffmpegProgressHandler(Context::background(), "scan", total));
  Sink sink;
  QVERIFY(!ffmpegProgressHandler(sink.ctx, "scan", nullptr));
  QCOMPARE(totalCalls, 0);

  LineHandler handler = ffmpegProgressHandler(sink.ctx, "scanning", total);
  QVERIFY(handler);
  QCOMPARE(totalCalls, 1);  // asked once, before ffmpeg runs
  // The second block has no speed line, so its expected text still says 2x, kept from the first
  // block.
  for (const char* l : {"out_time_us=30000000", "speed=2x", "progress=continue",
                        "out_time_us=60000000", "progress=end"}) {
    handler(l);
  }
  QCOMPARE(totalCalls, 1);
  QCOMPARE(sink.reported, (QStringList{"scanning: 0:00:30 of 0:01:00 (50%) at 2x",
                                       "scanning: 0:01:00 of 0:01:00 (100%) at 2x"}));
}

// The tables cannot hold an absent value, so -1 stands for one and is matched by value_or(-1) in
// the test.
void ProgressTest::howFarAndHowLong_data() {
  QTest::addColumn<QStringList>("lines");  // one yt-dlp line, or ffmpeg's lines with a total
  QTest::addColumn<double>("total");       // negative: the line is yt-dlp's
  QTest::addColumn<double>("percent");     // negative: not known
  QTest::addColumn<double>("left");
  // 425 of the estimated 1000 bytes is 42.5%, and the time left "05:12" is 5 * 60 + 12 = 312 s.
  QTest::newRow("yt-dlp with its ETA")
      << QStringList{"VANTREL-PROGRESS 20240105|v1|425|NA|1000.0|17|40|3MiB/s|05:12"} << -1.0
      << 42.5 << 312.0;
  // Fragments do give a percentage here, 10 of 40 is 25, though the text of such a line shows the
  // fragment count instead.
  QTest::newRow("yt-dlp with its fragments only")
      << QStringList{"VANTREL-PROGRESS 20240105|v1|425|NA|NA|10|40|3MiB/s|Unknown"} << -1.0 << 25.0
      << -1.0;
  QTest::newRow("yt-dlp before it knows")
      << QStringList{"VANTREL-PROGRESS 20240105|v1|0|NA|NA|0|NA|Unknown B/s|Unknown"} << -1.0
      << -1.0 << -1.0;
  // 60 s of 300 are done. The other 240 s at 250 times normal speed take 240 / 250 = 0.96 s.
  QTest::newRow("ffmpeg at 250x") << QStringList{"out_time_us=60000000", "speed=250x",
                                                 "progress=continue"}
                                  << 300.0 << 20.0 << 0.96;
  // The percentage needs the total alone; the time left needs a total and a speed.
  QTest::newRow("ffmpeg without a speed")
      << QStringList{"out_time_us=60000000", "speed=N/A", "progress=continue"} << 300.0 << 20.0
      << -1.0;
  QTest::newRow("ffmpeg without a total")
      << QStringList{"out_time_us=60000000", "speed=2x", "progress=continue"} << 0.0 << -1.0
      << -1.0;
}

void ProgressTest::howFarAndHowLong() {
  QFETCH(QStringList, lines);
  QFETCH(double, total);
  QFETCH(double, percent);
  QFETCH(double, left);
  std::optional<Progress> got;
  if (total < 0) {
    got = parseYtdlpProgress(lines.first().toStdString());
  } else {
    FfmpegStatus status;
    for (const auto& l : lines) {
      if (status.consume(l.toStdString())) {
        got = status.progress("trim", total);
        // progress() and text() must word the same status alike, or a report would depend on which
        // of them a caller used.
        QCOMPARE(got->text, status.text("trim", total));
      }
    }
  }
  // QVERIFY leaves the function when it fails, so got is not read below while it is empty.
  QVERIFY(got);
  QCOMPARE(got->percent.value_or(-1), percent);
  // The time left comes from a division, and a value such as 0.96 has no exact binary form, so a
  // tiny difference is allowed.
  QVERIFY2(std::abs(got->secondsLeft.value_or(-1) - left) < 1e-9,
           qPrintable(QString::number(got->secondsLeft.value_or(-1))));
}

// The two formats treat fractions differently: formatClock cuts them off, formatTimestamp rounds
// to tenths. 3725.9 s is 1 h, 2 min and 5.9 s, so one shows 05 and the other 05.9.
void ProgressTest::clock_data() {
  QTest::addColumn<double>("seconds");
  QTest::addColumn<QString>("clock");
  QTest::addColumn<QString>("stamp");
  QTest::newRow("hour") << 3725.9 << "1:02:05"
                        << "01:02:05.9";
  // Times below zero are shown as zero in both formats.
  QTest::newRow("negative") << -4.0 << "0:00:00"
                            << "00:00:00.0";
  QTest::newRow("zero") << 0.0 << "0:00:00"
                        << "00:00:00.0";
  QTest::newRow("rounding of tenths") << 3723.46 << "1:02:03"
                                      << "01:02:03.5";
  // 360000 / 3600 is 100 hours: the hours grow to three digits and do not wrap into days.
  QTest::newRow("over 99 hours") << 360000.0 << "100:00:00"
                                 << "100:00:00.0";
  // 0.25 is exact in binary, so this is a true tie. It must go up to 0.3; rounding to the even
  // digit would print 0.2.
  QTest::newRow("under a second, half a tenth rounds up") << 0.25 << "0:00:00"
                                                          << "00:00:00.3";
  // Rounding has to come before the split into hours, minutes and seconds. Splitting first would
  // leave 59.97 s to be printed as 60.0 behind 59 minutes.
  QTest::newRow("tenths round into the next hour") << 3599.97 << "0:59:59"
                                                   << "01:00:00.0";
  QTest::newRow("tenths round into the next minute") << 59.96 << "0:00:59"
                                                     << "00:01:00.0";
}

void ProgressTest::clock() {
  QFETCH(double, seconds);
  QFETCH(QString, clock);
  QFETCH(QString, stamp);
  QCOMPARE(QString::fromStdString(formatClock(seconds)), clock);
  QCOMPARE(QString::fromStdString(formatTimestamp(seconds)), stamp);
}

// One to three parts are read from the right as seconds, minutes and hours: 01:02:03.5 is 3600 +
// 120 + 3.5 = 3723.5.
void ProgressTest::timestamps_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("seconds");  // -1: refused
  QTest::addColumn<QString>("error");
  QTest::newRow("seconds") << "90" << 90.0 << "";
  QTest::newRow("minutes") << "1:30" << 90.0 << "";
  QTest::newRow("hours") << "0:01:30" << 90.0 << "";
  QTest::newRow("fraction") << "01:02:03.5" << 3723.5 << "";
  QTest::newRow("spaces around") << "  1:30 " << 90.0 << "";
  // Blanks are stripped around the whole text, not inside it. The error quotes the text as given.
  QTest::newRow("space after colon") << "1: 30" << -1.0 << "bad timestamp \"1: 30\"";
  QTest::newRow("four parts") << "1:2:3:4" << -1.0 << "bad timestamp \"1:2:3:4\"";
  QTest::newRow("negative") << "-5" << -1.0 << "bad timestamp \"-5\"";
  QTest::newRow("letters") << "1:3x" << -1.0 << "bad timestamp \"1:3x\"";
  QTest::newRow("empty part") << "1:" << -1.0 << "bad timestamp \"1:\"";
  // Common number parsers accept the words nan and inf, so both need refusing by a check of their
  // own.
  QTest::newRow("not a number") << "nan" << -1.0 << "bad timestamp \"nan\"";
  QTest::newRow("infinite") << "inf" << -1.0 << "bad timestamp \"inf\"";
  QTest::newRow("blank") << " \t " << -1.0 << "timestamp is empty";
}

void ProgressTest::timestamps() {
  QFETCH(QString, text);
  QFETCH(double, seconds);
  QFETCH(QString, error);
  auto t = parseTimestamp(text.toStdString());
  if (seconds < 0) {
    QVERIFY(!t);
    QCOMPARE(QString::fromStdString(t.error().text()), error);
  } else {
    QVERIFY(t.has_value());
    QCOMPARE(*t, seconds);
    // What formatTimestamp prints reads back to the same tenth.
    QCOMPARE(*parseTimestamp(formatTimestamp(*t)), std::round(*t * 10) / 10);
  }
}

// The template must print nine fields in the order in which the line parser reads them, with its
// marker and blank in front. Change one side and the other has to follow, or progress lines end up
// in the log.
void ProgressTest::progressArguments() {
  QCOMPARE(ytdlpProgressArgs(),
           (std::vector<std::string>{
               "--newline", "--progress-delta", "1", "--progress-template",
               "download:VANTREL-PROGRESS %(info.upload_date)s|%(info.id)s|%(progress.downloaded_"
               "bytes)s|%(progress.total_bytes)s|%(progress.total_bytes_estimate)s|%(progress."
               "fragment_index)s|%(progress.fragment_count)s|%(progress._speed_str)s|%(progress._"
               "eta_str)s"}));
  // A date is rewritten when it is eight digits. Seven digits, or a letter O among them, come back
  // untouched.
  QCOMPARE(formatUploadDate("20240105"), std::string("2024-01-05"));
  QCOMPARE(formatUploadDate("2024010"), std::string("2024010"));
  QCOMPARE(formatUploadDate("2024O105"), std::string("2024O105"));
}

namespace {

// "3.20MiB/s" in bytes a second; -1 for anything else.
double speedOf(QString text) {
  static const QStringList units = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  text = text.trimmed();
  // Largest unit first, because "KiB/s" and the others also end in "B/s". For "3.20MiB/s" unit is
  // 2, which gives 3.20 * 1024^2.
  for (qsizetype unit = units.size() - 1; unit >= 0; --unit) {
    if (text.endsWith(units[unit])) {
      bool ok = false;
      const double n = text.chopped(units[unit].size()).toDouble(&ok);
      // "Unknown B/s" gets this far, as its ending fits, and is turned down because the rest is no
      // number.
      return ok ? n * std::pow(1024.0, double(unit)) : -1;
    }
  }
  return -1;
}

}  // namespace

void ProgressTest::parallelDownloads_data() {
  // Every progress line yt-dlp printed with -N for a VOD of 2 and of 3 minutes from a loopback
  // server that held each connection to 1 MB/s, each after the milliseconds since it started.
  // Thinned to the first line of each second, they are what --progress-delta 1 lets through.
  QTest::addColumn<QString>("capture");
  QTest::addColumn<bool>("thinned");
  QTest::addColumn<double>("rate");  // what the server let through, in bytes a second
  const QString two = ":/fixtures/fixtures/ytdlp_2_connections.txt";
  const QString four = ":/fixtures/fixtures/ytdlp_4_connections.txt";
  // The rate is the number of connections times 1 MB/s, with a megabyte of 10^6 bytes.
  QTest::newRow("two connections") << two << false << 2e6;
  QTest::newRow("two connections, a line a second") << two << true << 2e6;
  QTest::newRow("four connections") << four << false << 4e6;
  QTest::newRow("four connections, a line a second") << four << true << 4e6;
}

void ProgressTest::parallelDownloads() {
  QFETCH(QString, capture);
  QFETCH(bool, thinned);
  QFETCH(double, rate);
  QFile file(capture);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QList<std::pair<double, std::string>> lines;
  const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
  // The rows are taken by reference on purpose: the last one is recognised below by its address,
  // which a copy would not share.
  for (const QByteArray& row : rows) {
    const qsizetype tab = row.indexOf('\t');
    const double at = row.left(tab).toDouble() / 1000;
    // The closing report comes however soon after the last.
    const bool kept =
        !thinned || lines.isEmpty() || at - lines.last().first >= 1 || &row == &rows.last();
    // A row is milliseconds, a tab and the line, so one without a tab, or with nothing before it,
    // is skipped.
    if (tab > 0 && kept) {
      lines.append({at, row.mid(tab + 1).toStdString()});
    }
  }
  QVERIFY(lines.size() > 30);
  // The capture ends with the download, so at any line the true time left is this end less the
  // time of the line.
  const double end = lines.last().first;
  YtdlpProgressReader::Clock::time_point now;
  YtdlpProgressReader reader([&now] { return now; });
  double lastPercent = 0;
  std::uint64_t lastBytes = 0;
  int bytesBack = 0;
  int judged = 0;
  int theirSpeedWrong = 0;
  // Allows 15 percent of the truth plus 1. For 100 s left that is 16 s; for a speed in bytes the 1
  // hardly counts, but near the end it keeps the limit from shrinking to nothing.
  const auto near = [](double got, double truth) {
    return std::abs(got - truth) <= 0.15 * truth + 1;
  };
  for (const auto& [at, line] : lines) {
    // The reader measures speed with this clock, so it must show the time of the line before the
    // line is read.
    now = YtdlpProgressReader::Clock::time_point(
        std::chrono::duration_cast<YtdlpProgressReader::Clock::duration>(
            std::chrono::duration<double>(at)));
    const auto raw = readYtdlpProgress(line);
    QVERIFY(raw && raw->downloaded);
    bytesBack += *raw->downloaded < lastBytes ? 1 : 0;
    lastBytes = *raw->downloaded;
    const auto p = reader.read(line);
    QVERIFY(p && p->percent);
    // The percentage may stand still but not fall, even on lines where yt-dlp's own byte count
    // drops.
    QVERIFY2(*p->percent >= lastPercent, p->text.c_str());
    lastPercent = *p->percent;
    // Speed and time left are judged between 10 and 90 percent. The order of the percentages is
    // checked above this point, so it holds for the lines left out here too.
    if (lastPercent < 10 || lastPercent > 90) {
      continue;
    }
    const QString text = QString::fromStdString(p->text);
    QVERIFY2(p->secondsLeft && near(*p->secondsLeft, end - at),
             qPrintable(QString("%1 s left in truth: %2").arg(end - at).arg(text)));
    // Cuts the speed out of a text like "... at 3.20MiB/s, 05:12 left": what follows the first "
    // at ", up to the comma.
    const double speed = speedOf(text.section(" at ", 1).section(',', 0, 0));
    QVERIFY2(near(speed, rate), qPrintable(text));
    theirSpeedWrong +=
        near(speedOf(QString::fromUtf8(raw->speed.data(), qsizetype(raw->speed.size()))), rate) ? 0
                                                                                                : 1;
    ++judged;
  }
  // yt-dlp's own count went back, and the speed it gave was mostly not the download's.
  QVERIFY(thinned || bytesBack > 0);
  QVERIFY(theirSpeedWrong > judged / 2);
  // Without enough judged lines the checks inside the loop would have proved little.
  QVERIFY(judged > 20);
  QCOMPARE(lastPercent, 100.0);
}

void ProgressTest::eachVodStartsAfresh() {
  YtdlpProgressReader::Clock::time_point now;
  YtdlpProgressReader reader([&now] { return now; });
  // A line that is not read as progress gives an empty Progress, so the comparison that follows
  // fails instead of reading an absent value.
  const auto at = [&](int seconds, const char* line) {
    now = YtdlpProgressReader::Clock::time_point(std::chrono::seconds(seconds));
    return reader.read(line).value_or(Progress{});
  };
  // Until it has measured for a while, the reader knows no speed and no time left.
  QCOMPARE(at(0, "VANTREL-PROGRESS 20240105|v1|100|NA|1000.0|1|10|90.00MiB/s|00:01").text,
           "downloading VOD 2024-01-05 (id v1): 10.0% of ~1000.00B at Unknown B/s, Unknown left");
  // 400 more bytes in 4 s make 100 B/s, and the 500 still to come take 5 s. The speed and time
  // that yt-dlp wrote in the line are not used.
  const Progress half = at(4, "VANTREL-PROGRESS 20240105|v1|500|NA|1000.0|5|10|9.00MiB/s|00:01");
  QCOMPARE(half.text,
           "downloading VOD 2024-01-05 (id v1): 50.0% of ~1000.00B at 100.00B/s, 00:05 left");
  QCOMPARE(half.secondsLeft.value_or(-1), 5.0);
  // Another id starts a new measurement: the percentage may drop from 50 to 10, and the speed of
  // v1 must not produce a time left for v2.
  const Progress next = at(5, "VANTREL-PROGRESS 20240106|v2|100|NA|1000.0|1|10|1.00KiB/s|00:09");
  QCOMPARE(next.percent.value_or(-1), 10.0);
  QVERIFY(!next.secondsLeft);
}

// Runs the tests without a display. The moc include after it is needed because the class with
// Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(ProgressTest)
#include "tst_progress.moc"
