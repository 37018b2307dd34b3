/*
 * Builds synthetic test videos by running ffmpeg and reads back what such files hold. The makers
 * put together generated sources, a filter graph and encoder options as arguments, and hand them
 * to one helper that blocks until ffmpeg ends and reports success with its error text. The two
 * readers start processes of their own instead, because they need the printed output, which they
 * parse line by line. One function calls no tool and patches bytes of an MP4 in place. Files on
 * disk are all that passes from one call to the next.
 */
#include "tests/support/media_fixtures.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

namespace vantrel::testing {

bool ffmpeg(const QStringList& args, QString* error) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"),
          QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error"), QStringLiteral("-y")} +
              args);
  // Generous: the benchmark's long VOD takes minutes to encode on a loaded machine.
  const bool ok = p.waitForFinished(30 * 60 * 1000) && p.exitStatus() == QProcess::NormalExit &&
                  p.exitCode() == 0;
  // When the program cannot be started, stderr is empty and so is the text stored here; the return
  // value, not the text, tells failure from success.
  if (!ok && error != nullptr) {
    *error = QString::fromUtf8(p.readAllStandardError());
  }
  return ok;
}

// Input numbers follow the order in which sources are added. With a still part the colour is input
// 0, the moving picture 1 and the sound 2; without one the moving picture is 0 and the sound 1.
bool makeClip(const QString& path, const ClipShape& s, QString* error) {
  const QString size = QStringLiteral("%1x%2").arg(s.width).arg(s.height);
  const int total = s.stillSeconds + s.movingSeconds;
  QStringList args;
  QString video;
  int inputs = 0;
  if (s.stillSeconds > 0) {
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
         << QStringLiteral("color=c=0x3050a0:s=%1:r=%2:d=%3")
                .arg(size)
                .arg(s.fps)
                .arg(s.stillSeconds);
    ++inputs;
  }
  args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
       << QStringLiteral("testsrc2=s=%1:r=%2:d=%3").arg(size).arg(s.fps).arg(s.movingSeconds);
  ++inputs;
  if (inputs == 2) {
    video = QStringLiteral("[0:v][1:v]concat=n=2:v=1:a=0[v]");
  } else {
    video = QStringLiteral("[0:v]null[v]");
  }
  if (s.sampleRate > 0) {
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
         << QStringLiteral("sine=f=440:sample_rate=%1:d=%2").arg(s.sampleRate).arg(total);
  }
  args << QStringLiteral("-filter_complex") << video << QStringLiteral("-map")
       << QStringLiteral("[v]");
  // `inputs` counted only the video sources, so it is also the index of the sound input added
  // after them.
  if (s.sampleRate > 0) {
    args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(inputs) << QStringLiteral("-c:a")
         << QStringLiteral("aac") << QStringLiteral("-ac") << QString::number(s.channels);
  }
  args << QStringLiteral("-c:v") << s.videoCodec << QStringLiteral("-preset")
       << QStringLiteral("ultrafast") << QStringLiteral("-g") << QString::number(s.fps)
       << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
  if (!s.remuxed) {
    return ffmpeg(args << path, error);
  }
  const QString ts = path + QStringLiteral(".ts");
  const bool made = ffmpeg(args << QStringLiteral("-f") << QStringLiteral("mpegts") << ts, error) &&
                    ffmpeg({"-i", ts, "-c", "copy", path}, error);
  // The intermediate goes whether or not the remux worked; makeTwitchVod leaves its own in place.
  QFile::remove(ts);
  return made;
}

// The same `beat` expression gates the tone and the white box, and the box is drawn after the
// concat, so both count time from the start of the file. With 8 s of waiting, 12 s of stream and a
// beat of 3 s, it holds for 0.1 s from 9, 12, 15 and 18 s.
bool makeTwitchVod(const QString& path, const TwitchVodShape& s, QString* error) {
  const QString size = QStringLiteral("%1x%2").arg(s.width).arg(s.height);
  const int total = s.waitingSeconds + s.streamSeconds;
  // 0.1 s from one second after the stream start, every beatSeconds.
  const QString beat =
      QStringLiteral("gte(t,%1)*lt(mod(t-%1,%2),0.1)").arg(s.waitingSeconds + 1).arg(s.beatSeconds);
  const QString ts = path + QStringLiteral(".ts");
  return ffmpeg({"-f",
                 "lavfi",
                 "-i",
                 QStringLiteral("color=c=0x3050a0:s=%1:r=30:d=%2").arg(size).arg(s.waitingSeconds),
                 "-f",
                 "lavfi",
                 "-i",
                 QStringLiteral("testsrc2=s=%1:r=30:d=%2").arg(size).arg(s.streamSeconds),
                 "-f",
                 "lavfi",
                 "-i",
                 QStringLiteral("aevalsrc='if(%1,0.5*sin(2*PI*1000*t),0)':s=48000:c=stereo:d=%2")
                     .arg(beat)
                     .arg(total),
                 "-filter_complex",
                 QStringLiteral("[0:v][1:v]concat=n=2:v=1:a=0,"
                                "drawbox=c=white:t=fill:enable='%1'[v]")
                     .arg(beat),
                 "-map",
                 "[v]",
                 "-map",
                 "2:a",
                 "-c:v",
                 "libx264",
                 "-preset",
                 "veryfast",
                 "-bf",
                 "3",
                 "-g",
                 "60",
                 "-keyint_min",
                 "60",
                 "-sc_threshold",
                 "0",
                 "-pix_fmt",
                 "yuv420p",
                 "-c:a",
                 "aac",
                 "-b:a",
                 "128k",
                 "-f",
                 "mpegts",
                 ts},
                error) &&
         ffmpeg({"-i", ts, "-c", "copy", path}, error);
}

namespace {

// The waiting screen: a dark picture with a lighter panel, and the moving element over it.
QString waitingScreen(const WaitingVodShape& s, double seconds) {
  const QString size = QStringLiteral("%1x%2").arg(s.width).arg(s.height);
  QString screen = QStringLiteral(
                       "color=c=0x1a2a50:s=%1:r=%2:d=%3,drawbox=x=iw/8:y=ih/4:w=iw/2:"
                       "h=ih/3:c=0x6080c0:t=fill")
                       .arg(size)
                       .arg(s.fps)
                       .arg(seconds);
  if (s.movingSize <= 0) {
    return screen + QStringLiteral("[w]");
  }
  // Rounded down to an even number, to suit 4:2:0 chroma, and at least 2: a height of 180 with a
  // share of 0.25 gives 45, then 44.
  const int side = std::max(2, int(s.height * s.movingSize) / 2 * 2);
  // The angle depends on this expression alone, so floor(t) holds the square still within a second
  // and moves it by an eighth of a turn at the next.
  const QString turn = s.ticking ? QStringLiteral("floor(t)") : QStringLiteral("t");
  return QStringLiteral(
             "%1[bg];color=c=white:s=%2x%2:r=%3:d=%4[dot];[bg][dot]overlay=x='W*0.6+"
             "W*0.15*cos(2*PI*%5/8)':y='H/2-%2/2+H*0.3*sin(2*PI*%5/8)'[w]")
      .arg(screen)
      .arg(side)
      .arg(s.fps)
      .arg(seconds)
      .arg(turn);
}

}  // namespace

// At least one of the two parts must have a length: with both at zero the graph would read an [s]
// that nothing produces, and ffmpeg fails.
bool makeWaitingVod(const QString& path, const WaitingVodShape& s, QString* error) {
  const QString size = QStringLiteral("%1x%2").arg(s.width).arg(s.height);
  // A fade needs both parts; with one missing it counts as zero, so the stream is not lengthened
  // for it below.
  const double fade = s.waitingSeconds > 0 && s.streamSeconds > 0 ? s.fadeSeconds : 0;
  QString graph;
  if (s.waitingSeconds > 0) {
    graph = waitingScreen(s, s.waitingSeconds) + QStringLiteral(";");
  }
  if (s.streamSeconds > 0) {
    graph += QStringLiteral("testsrc2=s=%1:r=%2:d=%3[s];")
                 .arg(size)
                 .arg(s.fps)
                 .arg(s.streamSeconds + fade);
  }
  if (s.waitingSeconds <= 0) {
    graph += QStringLiteral("[s]null[v]");
  } else if (s.streamSeconds <= 0) {
    graph += QStringLiteral("[w]null[v]");
  } else if (fade > 0) {
    // xfade overlaps its inputs, which is why the stream was made longer by the fade. With 8 s of
    // waiting, 4 s of stream and a fade of 1 s, the stream source runs 5 s from offset 7, and the
    // result still lasts 12 s.
    graph += QStringLiteral("[w][s]xfade=transition=fade:duration=%1:offset=%2[v]")
                 .arg(fade)
                 .arg(s.waitingSeconds - fade);
  } else {
    graph += QStringLiteral("[w][s]concat=n=2:v=1:a=0[v]");
  }
  // Equal upper and lower limits, with scene-cut detection off, fix the keyframe spacing: 30 fps
  // and 2 s give 60 frames.
  const QString gop = QString::number(s.fps * s.gopSeconds);
  return ffmpeg({"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", s.preset,
                 "-g", gop, "-keyint_min", gop, "-sc_threshold", "0", "-pix_fmt", "yuv420p", path},
                error);
}

bool stretchHeaderDuration(const QString& path, int factor) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) {
    return false;
  }
  QByteArray data = file.readAll();
  // Version 0 of the movie header: type, version and flags, two dates, time scale, duration.
  const qsizetype at = data.indexOf("mvhd");
  if (at < 0 || at + 24 > data.size() || data[at + 4] != 0) {
    return false;
  }
  const auto byte = [&](qsizetype i) { return quint32(quint8(data[i])); };
  // Counted from the type: 4 bytes of type, 4 of version and flags, 8 of dates and 4 of time scale
  // come first.
  const qsizetype d = at + 20;
  const quint32 duration =
      (byte(d) << 24 | byte(d + 1) << 16 | byte(d + 2) << 8 | byte(d + 3)) * quint32(factor);
  // Written back big-endian, as it was read: 12000 times 3 is 36000, bytes 00 00 8C A0. The
  // product wraps at 32 bits. No byte is added, so offsets elsewhere in the file stay valid.
  for (int i = 0; i < 4; ++i) {
    data[d + i] = char(duration >> (24 - 8 * i));
  }
  // Reading left the position at the end; without the seek the data would be appended.
  return file.seek(0) && file.write(data) == data.size();
}

QList<Packet> packets(const QString& path, const QString& stream) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"),
          {"-v", "error", "-select_streams", stream, "-show_entries",
           "packet=pts_time,dts_time,duration_time,flags", "-of", "csv=p=0", path});
  p.waitForFinished(300000);
  QList<Packet> out;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(',');
    // Skips the empty piece after the last newline. A time that is not a number, such as "N/A",
    // becomes 0.
    if (f.size() >= 4) {
      out.append({f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].contains('K')});
    }
  }
  return out;
}

// Both filters report through ffmpeg's log on stderr, so this run keeps the default log level that
// ffmpeg() lowers. The 0.02 s minimum keeps the zero crossings of a 1 kHz tone from counting as
// silence.
Beats beats(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostats", "-i", path, "-vf", "showinfo",
                                     "-af", "silencedetect=n=-30dB:d=0.02", "-f", "null", "-"});
  p.waitForFinished(300000);
  static const QRegularExpression frame(QStringLiteral("pts_time:([0-9.]+) .* mean:\\[(\\d+) "));
  static const QRegularExpression soundStarts(QStringLiteral("silence_end: ([0-9.]+)"));
  Beats out;
  bool bright = false;
  for (const QByteArray& raw : p.readAllStandardError().split('\n')) {
    const QString line = QString::fromUtf8(raw);
    if (const auto m = frame.match(line); m.hasMatch()) {
      // The first mean is the luma plane's. Only the step from below 200 to 200 or more is
      // recorded, so a flash lasting three frames gives one time, that of its first frame.
      const bool now = m.captured(2).toInt() >= 200;
      if (now && !bright) {
        out.flashes.append(m.captured(1).toDouble());
      }
      bright = now;
    } else if (const auto m = soundStarts.match(line); m.hasMatch()) {
      out.beeps.append(m.captured(1).toDouble());
    }
  }
  return out;
}

}  // namespace vantrel::testing
