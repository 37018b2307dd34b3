#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vantrel::testing {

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
  // Written as MPEG-TS and remuxed to MP4, as yt-dlp leaves an HLS download: the video then
  // starts 0.021 s after the sound (the AAC encoder's delay), and so do its keyframes.
  bool remuxed = false;
};

// Writes an MP4 clip of that shape to `path`, with a keyframe every second.
bool makeClip(const QString& path, const ClipShape& shape, QString* error = nullptr);

// A VOD made as Twitch's are: H.264 at 30 fps with B-frames and a keyframe every 2 s, AAC sound
// at 48 kHz, written as MPEG-TS with its 90 kHz clock and remuxed to MP4. A still waiting screen
// comes first; one second after the stream starts, and then every `beatSeconds`, a white flash
// and a beep start together, so that sync can be measured.
struct TwitchVodShape {
  int waitingSeconds = 8;
  int streamSeconds = 12;
  int beatSeconds = 3;
  int width = 320;
  int height = 180;
};
// Writes the MP4 to `path` and the MPEG-TS it was made from beside it, named `path` + ".ts".
bool makeTwitchVod(const QString& path, const TwitchVodShape& shape, QString* error = nullptr);

// A VOD with no sound whose waiting screen is a still picture, with a moving element when asked,
// before the stream (testsrc2), in H.264 with a keyframe at exactly every `gopSeconds` (none
// placed at the change).
struct WaitingVodShape {
  double waitingSeconds = 8;  // 0: the stream only
  int streamSeconds = 4;      // 0: the waiting screen only
  int width = 320;
  int height = 180;
  int fps = 30;
  int gopSeconds = 2;
  // A white square with sides of this share of the height goes round once every 8 s: smoothly,
  // or a step at each whole second as a clock's hand does. 0: none.
  double movingSize = 0;
  bool ticking = false;
  // The waiting screen fades into the stream over this long, ending at `waitingSeconds`.
  double fadeSeconds = 0;
  QString preset = QStringLiteral("veryfast");
};
bool makeWaitingVod(const QString& path, const WaitingVodShape& shape, QString* error = nullptr);

// Makes an MP4's header claim `factor` times its real length, as a damaged remux can leave it;
// the streams stay as they are.
bool stretchHeaderDuration(const QString& path, int factor);

// One packet of a stream as ffprobe lists it, times in seconds.
struct Packet {
  double pts = 0;
  double dts = 0;
  double duration = 0;
  bool key = false;
};
// The packets of one stream ("v:0", "a:0") in file order.
QList<Packet> packets(const QString& path, const QString& stream);

// When the flashes (a bright frame after a darker one) and the beeps (sound after silence)
// start, in seconds.
struct Beats {
  QList<double> flashes;
  QList<double> beeps;
};
Beats beats(const QString& path);

}  // namespace vantrel::testing
