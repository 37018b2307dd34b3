#pragma once

#include <QString>
#include <QStringList>

namespace vantrel::test {

// Runs the real ffmpeg with `args` (after "-hide_banner -loglevel error -y"); false on failure,
// with ffmpeg's complaint in `error` when given.
bool ffmpeg(const QStringList& args, QString* error = nullptr);

struct ClipShape {
  int stillSeconds = 0;   // a still "starting soon" colour first
  int movingSeconds = 4;  // then moving test video
  int width = 320;
  int height = 240;
  int fps = 30;
  int sampleRate = 48000;  // 0: no audio track
  int channels = 2;
  QString videoCodec = QStringLiteral("libx264");
};

// Writes an MP4 clip of that shape to `path`, with a keyframe every second.
bool makeClip(const QString& path, const ClipShape& shape, QString* error = nullptr);

}  // namespace vantrel::test
