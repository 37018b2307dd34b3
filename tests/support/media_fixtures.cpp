#include "tests/support/media_fixtures.h"

#include <QProcess>

namespace vantrel::test {

bool ffmpeg(const QStringList& args, QString* error) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"),
          QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error"), QStringLiteral("-y")} +
              args);
  const bool ok =
      p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (!ok && error != nullptr) {
    *error = QString::fromUtf8(p.readAllStandardError());
  }
  return ok;
}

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
  if (s.sampleRate > 0) {
    args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(inputs) << QStringLiteral("-c:a")
         << QStringLiteral("aac") << QStringLiteral("-ac") << QString::number(s.channels);
  }
  args << QStringLiteral("-c:v") << s.videoCodec << QStringLiteral("-preset")
       << QStringLiteral("ultrafast") << QStringLiteral("-g") << QString::number(s.fps)
       << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << path;
  return ffmpeg(args, error);
}

}  // namespace vantrel::test
