/*
 * Checks which lines of ffmpeg's error output are picked as the reason of a failure, and how the
 * failure error carries them. The table pairs raw output with the lines expected from it, built
 * from two shared blocks of harmless output: the stream dump printed first and the statistics
 * printed last. A separate test then checks that the error's text holds the short reason while its
 * log detail keeps the whole output.
 */
#include <QTest>

#include "tools/ffmpeg_errors_internal.h"

using namespace vantrel;

namespace {

// What ffmpeg prints about its streams before it starts; never the reason of a failure.
const QByteArray streamDump =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 205 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
    "160x120 [SAR 1:1 DAR 4:3], 122 kb/s, 25 fps, 25 tbr, 12800 tbn (default)\n"
    "Output #0, mp4, to '.out.tmp-1a2b3c4d.mp4':\n"
    "  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), 160x120, q=2-31, 25 fps\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (copy)\n"
    "Press [q] to stop, [?] for help\n";
// The progress line and the closing size summary; the cases put errors before and after this
// block, since ffmpeg can print them on either side of it.
const QByteArray statistics =
    "frame=   50 fps=0.0 q=-1.0 Lsize=      50kB time=00:00:02.04 bitrate= 201.3kbits/s "
    "speed=1.49e+03x    \n"
    "video:30kB audio:17kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
    "6.428571%\n";

}  // namespace

class FfmpegErrorsTest : public QObject {
  Q_OBJECT

 private slots:
  void picksTheErrorLines_data();
  void picksTheErrorLines();
  void failureCarriesTheWholeOutputForTheLog();
};

// Each row gives the raw bytes and the lines expected back, in the order in which they were
// printed.
void FfmpegErrorsTest::picksTheErrorLines_data() {
  QTest::addColumn<QByteArray>("errorOutput");
  QTest::addColumn<QStringList>("picked");
  QTest::newRow("input missing") << QByteArray("missing.mp4: No such file or directory\n")
                                 << QStringList{"missing.mp4: No such file or directory"};
  // Both lines stay, with the bracketed tag of the component kept: the first names the cause, the
  // second the file.
  QTest::newRow("damaged input")
      << QByteArray(
             "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5573fd046140] moov atom not found\n"
             "bad.mp4: Invalid data found when processing input\n")
      << QStringList{"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5573fd046140] moov atom not found",
                     "bad.mp4: Invalid data found when processing input"};
  // None of the dump's ten lines may show up, though they stand before the real errors in the same
  // output.
  QTest::newRow("encoder refused after the stream dump")
      << streamDump +
             "x264 [error]: high profile doesn't support 4:4:4\n"
             "[libx264 @ 0x560a5ec9ea40] Error setting profile high.\n"
             "Conversion failed!\n"
      << QStringList{"x264 [error]: high profile doesn't support 4:4:4",
                     "[libx264 @ 0x560a5ec9ea40] Error setting profile high.",
                     "Conversion failed!"};
  // The timestamp complaint before the statistics is dropped while the decoding error beside it
  // stays. The last line ends in CR LF, and the CR must go too.
  QTest::newRow("after the statistics, and errors before them")
      << streamDump +
             "[aac @ 0x55] Error while decoding stream #0:1: Invalid data\n"
             "[mp4 @ 0x55] Non-monotonous DTS in output stream 0:1\n" +
             statistics + "Error writing trailer of out.mp4: No space left on device\r\n"
      << QStringList{"[aac @ 0x55] Error while decoding stream #0:1: Invalid data",
                     "Error writing trailer of out.mp4: No space left on device"};
  // Nothing follows the statistics here, so the complaint before them has to be found; it does not
  // contain the word "error".
  QTest::newRow("only complaints before the statistics")
      << streamDump + "[concat @ 0x55] Impossible to open 'missing.mp4'\n" + statistics
      << QStringList{"[concat @ 0x55] Impossible to open 'missing.mp4'"};
  // Lines of the showinfo filter stand before and between the errors and must be left out without
  // breaking up what is picked around them.
  QTest::newRow("scene scan filter output is no error")
      << QByteArray(
             "[Parsed_showinfo_3 @ 0x55] n:   0 pts:      0 pts_time:0\n"
             "[h264 @ 0x55] Invalid NAL unit size (1234 > 56).\n"
             "[Parsed_showinfo_3 @ 0x55] n:   1 pts:  12800 pts_time:1\n"
             "Error while decoding stream #0:0: Invalid data found when processing "
             "input\n")
      << QStringList{"[h264 @ 0x55] Invalid NAL unit size (1234 > 56).",
                     "Error while decoding stream #0:0: Invalid data found when processing "
                     "input"};
  // Eight lines hold six different ones, as "Error 4" comes three times. Repeats are dropped
  // before the last five are taken, so "Error 2" is still there; counting the repeats would have
  // started the list at "Error 4".
  QTest::newRow("the last five, a repeat once")
      << QByteArray("Error 1\nError 2\nError 3\nError 4\nError 4\nError 4\nError 5\nError 6\n")
      << QStringList{"Error 2", "Error 3", "Error 4", "Error 5", "Error 6"};
  // With no error to be found the last line is returned, so that the reason is not empty.
  QTest::newRow("nothing but statistics") << statistics
                                          << QStringList{
                                                 "video:30kB audio:17kB subtitle:0kB "
                                                 "other streams:0kB global headers:0kB "
                                                 "muxing overhead: 6.428571%"};
  // Blank lines are no reason either, so the list stays empty.
  QTest::newRow("nothing at all") << QByteArray(" \n\n") << QStringList{};
  // The é takes two bytes in UTF-8, the 300th and 301st of the line. A cut after 300 bytes would
  // leave half a character, so it has to fall after the 299 x's.
  QTest::newRow("a long line is cut between characters") << QByteArray(299, 'x') + "é and more\n"
                                                         << QStringList{QString(299, 'x') + "..."};
}

void FfmpegErrorsTest::picksTheErrorLines() {
  QFETCH(QByteArray, errorOutput);
  QFETCH(QStringList, picked);
  QStringList got;
  for (const auto& line : ffmpegErrorLines(errorOutput.toStdString())) {
    got << QString::fromStdString(line);
  }
  QCOMPARE(got, picked);
}

void FfmpegErrorsTest::failureCarriesTheWholeOutputForTheLog() {
  const Error exited = Error::exitStatus(1);
  const std::string output = (streamDump + "Conversion failed!\n").toStdString();
  // The text is put together from the step's name, the exit error and the picked line; the dump
  // stays out of it.
  const Error err = ffmpegFailure("ffmpeg trim", exited, output);
  QCOMPARE(err.text(), std::string("ffmpeg trim: exit status 1: Conversion failed!"));
  // The exit error stays reachable inside the new one, so callers can still match it and read its
  // code.
  QVERIFY(is(err, exited));
  QCOMPARE(exitCode(err), std::optional<int>(1));
  // Every line of the output once, in order; the wrapping keeps it.
  const Error wrapped = wrapf(err, "processing: {}", err);
  QCOMPARE(wrapped.logDetail(), err.logDetail());
  const QStringList detail =
      QString::fromStdString(err.logDetail()).split('\n', Qt::SkipEmptyParts);
  // Ten lines of stream dump and the final "Conversion failed!", each with the prefix "ffmpeg: ";
  // the indentation after the prefix is kept.
  QCOMPARE(detail.size(), 11);
  QCOMPARE(detail.first(), "ffmpeg: Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':");
  QCOMPARE(detail[1], "ffmpeg:   Metadata:");
  QCOMPARE(detail.last(), "ffmpeg: Conversion failed!");

  // Without any output the text says so instead of ending after the exit status.
  QCOMPARE(ffmpegFailure("ffmpeg concat", exited, "").text(),
           std::string("ffmpeg concat: exit status 1: no error output"));
  QVERIFY(Error("plain").logDetail().empty());
}

QTEST_GUILESS_MAIN(FfmpegErrorsTest)
#include "tst_ffmpeg_errors.moc"
