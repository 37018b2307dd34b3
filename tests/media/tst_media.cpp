/*
 * Runs the media functions against real ffmpeg and ffprobe and compares their results with answers
 * worked out another way. initTestCase fills one folder with clips that the tests share, and init
 * then gives each test a fresh work folder, configuration and log. The helpers at the top provide
 * the other side of the comparisons: some run ffmpeg directly over a whole window or read packet
 * times, others offer inputs that stall or never end, to test cancelling and early stopping. Tests
 * with a _data slot run once per row, with the expected values in the row. Later tests check
 * parsers and argument lists on plain text, without starting a tool.
 */
#include <QTest>

#include <QProcess>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "media/detect.h"
#include "media/detect_internal.h"
#include "media/edit.h"
#include "media/edit_internal.h"
#include "media/intro.h"
#include "media/intro_internal.h"
#include "media/media_files.h"
#include "media/media_files_internal.h"
#include "media/thumbnail.h"
#include "tests/support/files.h"
#include "tests/support/media_fixtures.h"
#include "vods/download.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

// Lets the shape be stored in a QVariant, which is how a test table keeps its columns and QFETCH
// reads them back. The macro specialises a Qt template, so it has to stay outside any namespace.
Q_DECLARE_METATYPE(vantrel::testing::WaitingVodShape)

namespace {

// Looks at the names directly in `dir`, not in its subfolders, so a test that writes to two
// folders has to ask about both. Returning the paths rather than a flag makes a failed check
// easier to look into.
QStringList tempLeftovers(const fs::path& dir) {
  QStringList out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) {
      out << QString::fromStdString(e.path().string());
    }
  }
  return out;
}

// The scene change the scan finds when ffmpeg reads the whole window, as the scan always did.
std::optional<double> fullScanChange(const fs::path& vod, int windowSeconds, double threshold) {
  QProcess p;
  // fps=1 samples one picture per second, so the answer is a whole second. eq(n,0) lets the
  // opening frame through whatever its score, because sceneChangeTime takes the first line as the
  // opening and the next one as the change.
  p.start("ffmpeg",
          {"-hide_banner", "-nostats", "-i", QString::fromStdString(vod.string()), "-t",
           QString::number(windowSeconds), "-an", "-vf",
           QString("fps=1,scale=320:-1,select='eq(n,0)+gt(scene,%1)',showinfo").arg(threshold),
           "-c:v", "mjpeg", "-f", "null", "-"});
  p.waitForFinished(300000);
  // showinfo writes to the standard error, so that is the stream to parse. Text without such lines
  // reads as no change, which means a failed run looks the same as a still clip here; callers
  // compare the answer with a fixed expectation as well.
  return sceneChangeTime(p.readAllStandardError().toStdString());
}

// The scene change as the scan found it before it read keyframes first: ffmpeg decoding every
// frame of the window, with the arguments the scan gives a pipe.
std::optional<double> wholeWindowChange(const Config& cfg, const fs::path& vod) {
  // Built from sceneScanArgs so that the reference samples, scales and scores exactly as the scan
  // does. A difference between the two can then come only from which frames were decoded.
  QStringList args;
  for (const std::string& a : sceneScanArgs(cfg, vod)) {
    args << QString::fromStdString(a);
  }
  QProcess p;
  p.start("ffmpeg", args);
  p.waitForFinished(300000);
  return sceneChangeTime(p.readAllStandardError().toStdString());
}

// When the picture first changes, in seconds: where the stream starts after the waiting screen.
// Changes before `after` seconds (an intro and its end) do not count.
double pictureChange(const fs::path& path, double after = 0) {
  QProcess p;
  // No fps filter here, so the answer is the time of a real frame and not of a sampled second. The
  // product is non-zero only if both conditions hold. The opening frame has nothing to be compared
  // with and scores 0, so the first line printed is already the change.
  p.start("ffmpeg",
          {"-hide_banner", "-nostats", "-i", QString::fromStdString(path.string()), "-an", "-vf",
           QString("select='gt(t,%1)*gt(scene,0.4)',showinfo").arg(after), "-f", "null", "-"});
  p.waitForFinished(300000);
  static const QRegularExpression shown(QStringLiteral("Parsed_showinfo.* pts_time:([0-9.]+)"));
  const auto m = shown.match(QString::fromUtf8(p.readAllStandardError()));
  // -1 stands for no change. A caller that expects a positive length of waiting screen therefore
  // fails on it instead of taking it for a change at the very start.
  return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// The keyframe a copy from `cut` must start at: the one at or before the frame shown at the cut
// (the first at or after it, as a preview shows it).
double keyframeAt(const QList<Packet>& video, double cut) {
  // Packets come in decoding order, where pts may jump back and forth, so the whole list is
  // searched instead of stopping at the first match. The last packet is the answer for a cut that
  // no frame follows.
  double shown = video.last().pts;
  for (const Packet& p : video) {
    if (p.pts >= cut - 1e-9) {
      shown = std::min(shown, p.pts);
    }
  }
  // With keyframes at 0.021, 2.021 and 4.021 s and 30 frames a second, a cut at 3.0 shows the
  // frame at 3.021 and starts at 2.021. A cut at 4.0 shows the frame at 4.021, itself a keyframe,
  // and so starts slightly after the cut. The 1e-9 absorbs rounding between times that should be
  // equal.
  double keyframe = video.first().pts;
  for (const Packet& p : video) {
    if (p.key && p.pts <= shown + 1e-9) {
      keyframe = std::max(keyframe, p.pts);
    }
  }
  return keyframe;
}

// An input nobody writes to, so that ffmpeg waits on it until it is ended: a fifo, or on Windows
// a named pipe with an instance for each tool that opens it.
class StalledInput {
 public:
  // Creating the input can fail without a sign from the constructor, so ok() has to be checked
  // before the path is handed to a tool. On Windows `dir` plays no part, since pipe names live
  // outside the file system.
  explicit StalledInput([[maybe_unused]] const fs::path& dir) {
#ifdef _WIN32
    // The counter tells apart several inputs of one process and the process id those of test
    // programs running side by side. Without them a tool could connect to another test's pipe.
    static std::atomic<int> made{0};
    path_ = fs::path(L"\\\\.\\pipe\\vantrel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(made++) + L"-stalled.mp4");
    for (HANDLE& pipe : pipes_) {
      pipe = CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                              PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    }
#else
    path_ = dir / "stalled.mp4";
    // On failure made_ stays false and ok() reports it. A tool given a path without a fifo would
    // fail at once instead of stalling, and the test would then be measuring something else.
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
#endif
  }
  ~StalledInput() {
#ifdef _WIN32
    for (HANDLE pipe : pipes_) {
      CloseHandle(pipe);
    }
#else
    // Closing the writing end is what gives a waiting reader its end of file, so it is left to the
    // destructor. Closed any earlier, the input would stop stalling and the tool would finish by
    // itself.
    if (writer_ >= 0) {
      ::close(writer_);
    }
#endif
  }
  // The object owns open handles, and a copy would close them a second time.
  StalledInput(const StalledInput&) = delete;
  StalledInput& operator=(const StalledInput&) = delete;

  bool ok() const {
#ifdef _WIN32
    return std::ranges::none_of(pipes_, [](HANDLE h) { return h == INVALID_HANDLE_VALUE; });
#else
    return made_;
#endif
  }
  const fs::path& path() const { return path_; }

  // Waits until a tool has opened the input, which then stays stalled: false when none has
  // within `limit`.
  bool waitForReader(std::chrono::milliseconds limit) {
    // The steady clock is not moved by changes to the system time. The reader is looked for before
    // the limit is checked, so even a limit of zero makes one attempt.
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!readerCame()) {
      if (std::chrono::steady_clock::now() > giveUp) {
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  bool readerCame() {
#ifdef _WIN32
    // Writing nothing succeeds only on an instance a tool has opened.
    DWORD written = 0;
    // One success among the instances is enough: the question is whether any tool has arrived, not
    // which instance it took. The empty write sends no data, so the reader goes on waiting.
    return std::ranges::any_of(
        pipes_, [&](HANDLE h) { return WriteFile(h, "", 0, &written, nullptr) != FALSE; });
#else
    // Opening the other end without waiting works only once a reader has it open; held open and
    // silent, it keeps the reader waiting for data.
    writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer_ >= 0;
#endif
  }

  fs::path path_;
#ifdef _WIN32
  std::array<HANDLE, 4> pipes_{};
#else
  bool made_ = false;
  // Set from the thread that calls waitForReader and closed by the destructor, with no lock
  // between them. That thread therefore has to be joined before the object goes out of scope.
  int writer_ = -1;
#endif
};

// Feeds a file into a named pipe and keeps the pipe open until destroyed, so that a reader
// never sees its end: only a reader that stops by itself finishes. The pipe is a fifo in `dir`,
// or on Windows a pipe of the system's.
#ifdef _WIN32
class HeldPipe {
 public:
  // The name holds the process id but no counter, and the pipe allows a single instance, so one
  // process can have one of these at a time. The feeding thread starts in the body, after the
  // data, the path and the pipe it uses have been set up.
  HeldPipe(const fs::path& source, const fs::path&)
      : data_(slurp(source)),
        path_(L"\\\\.\\pipe\\vantrel-" + std::to_wstring(GetCurrentProcessId()) + L"-live.ts"),
        pipe_(CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               0, 0, 0, nullptr)) {
    writer_ = std::jthread([this] {
      // A reader that quits makes the write fail, which ends the feeding.
      if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        return;
      }
      // The pipe has no buffer of its own, so the write can block until the reader has taken
      // everything. Returning from the thread leaves the pipe open, which is why the reader sees
      // silence afterwards and not an end.
      DWORD written = 0;
      WriteFile(pipe_, data_.data(), static_cast<DWORD>(data_.size()), &written, nullptr);
    });
  }
  ~HeldPipe() {
    // A feeder still waiting for its reader is given one, itself.
    HANDLE self = CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The open fails when a reader already holds the one instance, and then the feeder is no
    // longer waiting to be connected. If it works, closing the handle at once breaks the
    // connection, so the feeder's write fails and the join below can return.
    if (self != INVALID_HANDLE_VALUE) {
      CloseHandle(self);
    }
    // The thread uses the pipe's handle until it ends, so the join has to come before the handle
    // is closed.
    writer_.join();
    CloseHandle(pipe_);
  }
  HeldPipe(const HeldPipe&) = delete;
  HeldPipe& operator=(const HeldPipe&) = delete;
  bool ok() const { return pipe_ != INVALID_HANDLE_VALUE && !data_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  std::string data_;
  fs::path path_;
  HANDLE pipe_;
  std::jthread writer_;
};
#else
class HeldPipe {
 public:
  // The descriptor is -1 when either the fifo or its opening fails, and the feeding loop then ends
  // before its first pass. Since this object holds a writing end for its whole life, a reader that
  // has taken all the data waits for more.
  HeldPipe(const fs::path& source, const fs::path& dir)
      : data_(slurp(source)),
        path_(dir / "live.ts"),
        fd_(::mkfifo(path_.c_str(), 0600) == 0 ? ::open(path_.c_str(), O_RDWR | O_NONBLOCK) : -1) {
    // Opened for reading too, so that the open never waits and a reader that quits leaves
    // the writes nowhere to fail.
    writer_ = std::jthread([this](const std::stop_token& stop) {
      size_t done = 0;
      while (fd_ >= 0 && done < data_.size() && !stop.stop_requested()) {
        // A write may take only part of the data, as a fifo holds far less than a clip, so `done`
        // moves on by what was accepted. The descriptor does not block, and a full fifo gives -1
        // at once.
        const ssize_t n = ::write(fd_, data_.data() + done, data_.size() - done);
        if (n > 0) {
          done += size_t(n);
        } else {
          // Waits for room for at most 50 ms and then goes back to the loop's conditions. Without
          // that bound, a reader that has quit would leave the thread asleep here and the
          // destructor waiting for it.
          pollfd p{fd_, POLLOUT, 0};
          ::poll(&p, 1, 50);
        }
      }
    });
  }
  ~HeldPipe() {
    // The stop has to be asked for, because once the reader has gone the data left over may never
    // fit into the fifo. The descriptor is closed after the join, so the thread cannot write to a
    // number that has since been given to another file.
    writer_.request_stop();
    writer_.join();
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  HeldPipe(const HeldPipe&) = delete;
  HeldPipe& operator=(const HeldPipe&) = delete;
  bool ok() const { return fd_ >= 0 && !data_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  std::string data_;
  fs::path path_;
  int fd_;
  std::jthread writer_;
};
#endif

// Empty when every packet's DTS comes after the one before and no step between two is squeezed
// far below the stream's usual packet length.
QString timestampFault(const QList<Packet>& packets) {
  // Fewer than three packets give fewer than two steps, too little to say what is usual. It counts
  // as a fault, so a stream that is missing or nearly empty cannot pass as good.
  if (packets.size() < 3) {
    return "too few packets";
  }
  QList<double> steps;
  for (qsizetype i = 1; i < packets.size(); ++i) {
    const double step = packets[i].dts - packets[i - 1].dts;
    if (step <= 0) {
      return QString("DTS not increasing at %1 s").arg(packets[i].dts);
    }
    steps << step;
  }
  QList<double> sorted = steps;
  std::sort(sorted.begin(), sorted.end());
  // The middle step and not the average, so that a few odd gaps, such as the one at a join, do not
  // move the measure. For steps of 0.033, 0.033 and 0.005 s the usual one is 0.033 and the limit
  // 0.00825, so the third step is reported.
  const double usual = sorted[sorted.size() / 2];
  for (qsizetype i = 0; i < steps.size(); ++i) {
    if (steps[i] < usual / 4) {
      // Step i lies between packets i and i + 1, so the time given is that of the packet that came
      // too soon.
      return QString("squeezed at %1 s").arg(packets[i + 1].dts);
    }
  }
  return {};
}

}  // namespace

// Cutting, joining and checking with the real ffmpeg and ffprobe on generated clips.
class MediaTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test finds these slots by name. initTestCase runs once before all tests, init before each
  // test function and again for each row of its table, and a slot ending in _data fills the table
  // of the test it is named after.
  void initTestCase();
  void init();

  void detectsTheStreamStart_data();
  void detectsTheStreamStart();
  void scanFindsWhatTheFullScanFinds_data();
  void scanFindsWhatTheFullScanFinds();
  void scanEndsByItself_data();
  void scanEndsByItself();
  void sceneChangeTimes_data();
  void sceneChangeTimes();
  void previewIsAReadableImage();
  void thumbnailIsAJpegYouTubeTakes_data();
  void thumbnailIsAJpegYouTubeTakes();
  void trimJoinAndVerify();
  void cutStartsAtTheScannedKeyframe_data();
  void cutStartsAtTheScannedKeyframe();
  void onePassEqualsTwoPasses_data();
  void onePassEqualsTwoPasses();
  void copyStartAnswers_data();
  void copyStartAnswers();
  void introIsPreparedOnceAndRedoneWhenStale();
  void introFollowsItsSource_data();
  void introFollowsItsSource();
  void preparedFactsFollowTheFile_data();
  void preparedFactsFollowTheFile();
  void introRefusals();
  void brokenInput_data();
  void brokenInput();
  void cancelLeavesNoOutput_data();
  void cancelLeavesNoOutput();
  void cancelDuringEncode();
  void introLockSerialisesPreparation();
  void helpers();
  void argumentLists();

 private:
  // The clips are made once and shared, so a test must not change them. Those that alter a clip,
  // its time or its place copy it into work_ first.
  fs::path fixture(const char* name) const { return fixtures_ / name; }

  // Owns the folder that fixtures_ points into and removes it with the test object. fixtures_ is
  // the same folder as a path and is set in initTestCase.
  QTemporaryDir fixtureDir_;
  fs::path fixtures_;
  // Held by pointer so that init can replace it, which also deletes the folder of the test before.
  std::unique_ptr<QTemporaryDir> tmp_;
  // A subfolder of tmp_ and not tmp_ itself, so that a test can write its output next to the work
  // folder and check the two for leftovers separately.
  fs::path work_;
  Config cfg_;
  QStringList log_;
  // Captures the object, so every line logged through it lands in log_, where tests count the
  // lines or compare their text.
  LogFunc logf_ = [this](const std::string& l) { log_ << QString::fromStdString(l); };
};

void MediaTest::initTestCase() {
  fixtures_ = fs::path(fixtureDir_.path().toStdString());
  QString err;
  // Makes one clip under the fixture folder. `err` is filled by the maker and shown when it fails,
  // so a missing encoder, for example, is named in the test's output.
  auto make = [&](const char* name, const ClipShape& shape) {
    QVERIFY2(makeClip(QString::fromStdString((fixtures_ / name).string()), shape, &err),
             qPrintable(err));
  };
  // Six still seconds, then six moving ones: the expected change at 6 s of 12 in the tables below
  // comes from these two numbers. Changing them means changing the tables too.
  make("vod.mp4", {.stillSeconds = 6, .movingSeconds = 6});
  make("remuxed.mp4", {.stillSeconds = 6, .movingSeconds = 6, .remuxed = true});
  make("still.mp4", {.stillSeconds = 4, .movingSeconds = 0});
  // Ten seconds longer than the one-minute window the tests scan, so that the scan has to stop at
  // the window and not at the end of the clip.
  make("still_long.mp4", {.stillSeconds = 70, .movingSeconds = 0, .sampleRate = 0});
  QVERIFY2(makeTwitchVod(QString::fromStdString(fixture("twitch.mp4").string()), {}, &err),
           qPrintable(err));
  // The same pictures as MPEG-TS, a format that can be read from a pipe without seeking, as
  // scanEndsByItself needs.
  QVERIFY2(ffmpeg({"-i", QString::fromStdString(fixture("still_long.mp4").string()), "-c", "copy",
                   QString::fromStdString(fixture("still_long.ts").string())},
                  &err),
           qPrintable(err));
  // Differs from vod.mp4 in size and frame rate and from its joined result in sample rate and
  // channels, so it cannot be joined as it is. A preparation that skipped one of these conversions
  // would show in trimJoinAndVerify.
  make("intro.mp4", {.movingSeconds = 2,
                     .width = 640,
                     .height = 360,
                     .fps = 25,
                     .sampleRate = 44100,
                     .channels = 1});
  // Long enough for its encode to be interrupted in cancelDuringEncode. It also stands in as a
  // different intro in introFollowsItsSource.
  make("long_intro.mp4", {.movingSeconds = 40, .width = 640, .height = 360, .fps = 25});
  make("silent_intro.mp4", {.movingSeconds = 2, .sampleRate = 0});
  // Kept as a file: an HEVC encoder is the one thing only this clip would need from ffmpeg.
  const QString hevc = QString::fromStdString(fixture("hevc.mp4").string());
  QVERIFY(QFile::copy(":/fixtures/hevc.mp4", hevc));
  // A file copied out of the Qt resources keeps their read-only permissions. The owner's write
  // permission is given back so that the copy can later be handled and removed like the other
  // clips.
  QVERIFY(QFile::setPermissions(hevc, QFile::ReadOwner | QFile::WriteOwner));
  QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac",
                  QString::fromStdString((fixtures_ / "audio_only.mp4").string())},
                 &err));
  // Opening the stream is enough to create the file, and nothing is written, which gives the
  // zero-length input for brokenInput.
  std::ofstream empty(fixtures_ / "empty.mp4");
  std::ofstream random(fixtures_ / "random.mp4", std::ios::binary);
  for (int i = 0; i < 100000; ++i) {
    // The product wraps in unsigned arithmetic and the cast keeps its low eight bits after the
    // shift. The bytes look random but are the same on every run, so the errors expected for this
    // file stay the same.
    random.put(static_cast<char>((i * 2654435761u) >> 13));
  }
  Config twitch = defaultConfig(fixtures_);
  // The work folder is the fixture folder just for this step, so the prepared intro is written
  // there. The rename below gives it a fixture's name and leaves the usual name of a prepared
  // intro free.
  twitch.workDir = fixtures_.string();
  twitch.introFile = fixture("intro.mp4").string();
  auto prepared = prepareIntroFor(Context::background(), twitch, fixture("twitch.mp4"),
                                  [](const std::string&) {});
  // The condition in the message makes sure error() is asked only of a result that failed. The
  // same pattern is used for the other results in these tests.
  QVERIFY2(prepared.has_value(), prepared ? "" : prepared.error().text().c_str());
  fs::rename(introReadyPath(twitch), fixture("twitch_intro.mp4"));
}

void MediaTest::init() {
  // One test object serves all the tests, so whatever a test may change has to be set again here:
  // the folder, the configuration and the log. Settings such as the scan window or the backoff
  // therefore do not leak into the next test.
  tmp_ = std::make_unique<QTemporaryDir>();
  work_ = fs::path(tmp_->path().toStdString()) / "work";
  fs::create_directories(work_);
  cfg_ = defaultConfig(work_.parent_path());
  cfg_.workDir = work_.string();
  cfg_.introFile = fixture("intro.mp4").string();
  log_.clear();
}

void MediaTest::detectsTheStreamStart_data() {
  QTest::addColumn<QString>("clip");
  QTest::addColumn<int>("backoff");
  QTest::addColumn<double>("cut");        // -1: no change
  QTest::addColumn<QString>("progress");  // the last report
  // The change at 6 s less a backoff of 5 s gives a cut at 1 s.
  QTest::newRow("change at 6 s")
      << "vod.mp4" << 5 << 1.0 << "scanning vod.mp4 for the stream start: 0:00:06 of 0:00:12 (50%)";
  // 6 s less 10 s would be -4 s; the cut stops at 0. The progress text is that of the row above,
  // as the backoff does not affect what is scanned.
  QTest::newRow("backoff past the start") << "vod.mp4" << 10 << 0.0
                                          << "scanning vod.mp4 for the stream start: 0:00:06 of "
                                             "0:00:12 (50%)";
  QTest::newRow("twitch-like") << "twitch.mp4" << 5 << 3.0
                               << "scanning twitch.mp4 for the stream start: 0:00:08 of 0:00:20 "
                                  "(39%)";
  QTest::newRow("no change")
      << "still.mp4" << 5 << -1.0
      << "scanning still.mp4 for the stream start: 0:00:04 of 0:00:04 (100%)";
  // The clip lasts 70 s, but the total in the progress text is the window's 60 s, since that is
  // all the scan sets out to cover.
  QTest::newRow("no change in the window")
      << "still_long.mp4" << 5 << -1.0
      << "scanning still_long.mp4 for the stream start: 0:01:00 of 0:01:00 (100%)";
}

void MediaTest::detectsTheStreamStart() {
  QFETCH(QString, clip);
  QFETCH(int, backoff);
  QFETCH(double, cut);
  QFETCH(QString, progress);
  QStringList reports;
  // Collects every report in order, so that the last one can be compared: it shows how far the
  // scan had got when it ended.
  const Context ctx = withProgress(
      Context::background(), [&](const std::string& t) { reports << QString::fromStdString(t); });
  cfg_.scanWindowMinutes = 1;
  cfg_.cutBackoffSeconds = backoff;
  const fs::path vod = fixture(clip.toStdString().c_str());
  auto found = detectCut(ctx, cfg_, vod);

  // The same answer as reading the whole window.
  const auto change = fullScanChange(vod, 60, cfg_.sceneThreshold);
  // The reference has to agree with the table before it is used, which also makes sure that
  // *change below holds a value.
  QCOMPARE(change.has_value(), cut >= 0);
  if (cut >= 0) {
    QVERIFY2(found.has_value(), found ? "" : found.error().text().c_str());
    QCOMPARE(*found, std::max(0.0, *change - backoff));
    QCOMPARE(*found, cut);
  } else {
    QVERIFY(is(found.error(), errNoSceneChange));
    QCOMPARE(found.error().text(),
             std::string("no scene change found above 0.40 in the first 1 minutes"));
  }
  QVERIFY(!reports.isEmpty());
  // The speed at the end depends on the machine, so just its form is checked. The rest is escaped
  // because parentheses and dots mean something else in a pattern.
  QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(progress) + " at [0-9.e+]+x$")
               .match(reports.last())
               .hasMatch(),
           qPrintable(reports.last()));
}

void MediaTest::scanFindsWhatTheFullScanFinds_data() {
  QTest::addColumn<QString>("clip");  // a fixture; empty: made from the shape
  QTest::addColumn<WaitingVodShape>("shape");
  QTest::addColumn<double>("change");   // as the full scan finds it; -1: none
  QTest::addColumn<double>("decoded");  // seconds decoded at the full rate, at most
  // The shape is still used for a ready-made clip: its frame rate sets how far the found time may
  // be from the reference.
  QTest::newRow("twitch-like") << "twitch.mp4" << WaitingVodShape{} << 8.0 << 7.0;
  QTest::newRow("a spinner") << "" << WaitingVodShape{.waitingSeconds = 10, .movingSize = 0.2}
                             << 10.0 << 7.0;
  // Its keyframes differ enough to be looked at closer, every time: slower, not wrong.
  QTest::newRow("a ticking clock")
      << "" << WaitingVodShape{.waitingSeconds = 14, .movingSize = 0.4, .ticking = true} << 14.0
      << 30.0;
  // Half of the fade on each side of the keyframe at 8 s: neither keyframe interval scores
  // above the threshold, the seconds across it do.
  QTest::newRow("a fade across a keyframe")
      << "" << WaitingVodShape{.waitingSeconds = 8.5, .fadeSeconds = 1} << 8.0 << 7.0;
  // The fade ends with the waiting screen, so this one runs from 6.3 s to 7.5 s and is over before
  // the keyframe at 8 s. The sampled second that first shows it is 7.
  QTest::newRow("a fade within a keyframe interval")
      << "" << WaitingVodShape{.waitingSeconds = 7.5, .fadeSeconds = 1.2} << 7.0 << 7.0;
  // The picture at 0 s still shows the waiting screen and the one at 1 s the stream, so the change
  // is reported at 1 s although it happens at 0.5 s.
  QTest::newRow("the change in the first second")
      << "" << WaitingVodShape{.waitingSeconds = 0.5} << 1.0 << 4.5;
  // The limit on decoding is higher here, as a longer interval between keyframes leaves a longer
  // stretch to look into.
  QTest::newRow("keyframes 10 s apart")
      << "" << WaitingVodShape{.waitingSeconds = 13, .gopSeconds = 10} << 13.0 << 17.0;
  QTest::newRow("no change, a spinner")
      << "" << WaitingVodShape{.waitingSeconds = 20, .streamSeconds = 0, .movingSize = 0.2} << -1.0
      << 4.6;
  // The stream starts 0.3 s past the one-minute window and is still expected at 60 s, because the
  // last sampled second already shows it. At 61.6 s, in the next row, no sample does.
  QTest::newRow("the change at the end of the window")
      << "" << WaitingVodShape{.waitingSeconds = 60.3} << 60.0 << 7.0;
  QTest::newRow("the change past the window")
      << "" << WaitingVodShape{.waitingSeconds = 61.6} << -1.0 << 7.0;
}

void MediaTest::scanFindsWhatTheFullScanFinds() {
  QFETCH(QString, clip);
  QFETCH(WaitingVodShape, shape);
  QFETCH(double, change);
  QFETCH(double, decoded);
  fs::path vod = work_ / "vod.mp4";
  if (clip.isEmpty()) {
    QString err;
    QVERIFY2(makeWaitingVod(QString::fromStdString(vod.string()), shape, &err), qPrintable(err));
  } else {
    vod = fixture(clip.toStdString().c_str());
  }
  cfg_.scanWindowMinutes = 1;
  // Without a backoff detectCut returns the change itself, so the end of the test can compare it
  // directly with what findSceneChange found.
  cfg_.cutBackoffSeconds = 0;
  const auto reference = wholeWindowChange(cfg_, vod);
  // Checks the reference against the table first. If ffmpeg itself sampled differently, the test
  // would fail here and not blame the scan.
  QCOMPARE(reference.value_or(-1), change);

  std::vector<Stretch> stretches;
  // The result has two layers: an error when the scan failed, and an empty optional when it ran
  // but found no change. That is why the time is read as **found.
  const auto found = findSceneChange(Context::background(), cfg_, vod, &stretches);
  QVERIFY2(found.has_value(), found ? "" : found.error().text().c_str());
  QCOMPARE(found->has_value(), reference.has_value());
  if (reference) {
    QVERIFY2(std::abs(**found - *reference) <= 1.0 / shape.fps + 1e-9,
             qPrintable(QString("found %1 s, the full scan %2 s").arg(**found).arg(*reference)));
  }
  const double length = mediaDuration(Context::background(), cfg_, vod).value_or(0);
  double fullRate = 0;
  for (const Stretch& s : stretches) {
    // A stretch may be asked for past the end of the clip, where nothing can be decoded, so its
    // end is cut to the length. In a clip of 20 s, a stretch from 18 s to 24 s counts as 2 s.
    fullRate += std::min(s.to, length) - s.from;
  }
  // Without this bound, a scan that simply decoded the whole window would pass, since its answer
  // is right. The bound keeps the saving in place as well as the answer.
  QVERIFY2(fullRate <= decoded,
           qPrintable(QString("decoded %1 s at the full rate, expected %2 s at most")
                          .arg(fullRate)
                          .arg(decoded)));
  // detectCut says the same.
  const auto cut = detectCut(Context::background(), cfg_, vod);
  QCOMPARE(cut.has_value(), reference.has_value());
  if (reference) {
    QCOMPARE(*cut, **found);
  } else {
    QVERIFY(is(cut.error(), errNoSceneChange));
  }
}

void MediaTest::scanEndsByItself_data() {
  QTest::addColumn<QString>("clip");  // MPEG-TS, which ffmpeg reads from a pipe
  QTest::addColumn<double>("cut");    // -1: no change
  // The change at 8 s less the default backoff of 5 s, which this test leaves as it is.
  QTest::newRow("at the change") << "twitch.mp4.ts" << 3.0;
  QTest::newRow("at the end of the window") << "still_long.ts" << -1.0;
}

void MediaTest::scanEndsByItself() {
  QFETCH(QString, clip);
  QFETCH(double, cut);
  // Checked with ok() before the scan: without data or a pipe, the scan would fail for a reason
  // that has nothing to do with when it stops.
  HeldPipe pipe(fixture(clip.toStdString().c_str()), work_);
  QVERIFY(pipe.ok());
  cfg_.scanWindowMinutes = 1;
  // Only a bound for a scan that would never end.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 120s);
  auto found = detectCut(ctx, cfg_, pipe.path());
  // Comes before the answer is looked at, so that a scan ended by the time limit is reported as
  // one that never stopped and not as an ordinary wrong result.
  QVERIFY2(!ctx.done(), "the scan went on reading until it was given up");
  if (cut >= 0) {
    QVERIFY2(found.has_value(), found ? "" : found.error().text().c_str());
    QCOMPARE(*found, cut);
  } else {
    QVERIFY2(is(found.error(), errNoSceneChange), found ? "" : found.error().text().c_str());
  }
}

void MediaTest::sceneChangeTimes_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("time");  // -1: none
  // A showinfo line as ffmpeg prints it. The places are the frame's number, its pts and its time
  // in seconds, and the rows below differ mostly in the last.
  const QString line = "[Parsed_showinfo_3 @ 0x5] n:%1 pts:%2 pts_time:%3 duration:1\n";
  QTest::newRow("change at 47") << line.arg(0).arg(0).arg("0") + "frame=1\n" +
                                       line.arg(1).arg(47).arg("47")
                                << 47.0;
  QTest::newRow("only frame 0") << line.arg(0).arg(0).arg("0") << -1.0;
  // The line at -0.5 s is passed over, so 0.5 s is the opening frame and 3.25 s the change. Taking
  // the negative line for the opening would wrongly give 0.5.
  QTest::newRow("negative time is no opening frame")
      << line.arg(0).arg(0).arg("-0.5") + line.arg(0).arg(0).arg("0.5") +
             line.arg(1).arg(3).arg("3.25")
      << 3.25;
  QTest::newRow("other filters ignored")
      << "[Parsed_select_2 @ 0x1] pts_time:1\n" + line.arg(0).arg(0).arg("0") +
             "[Parsed_scale_1 @ 0x1] pts_time:2\n" + line.arg(1).arg(9).arg("9")
      << 9.0;
  // ffmpeg's output on Windows can end its lines this way, and a leftover carriage return must not
  // spoil the time.
  QTest::newRow("crlf lines")
      << QString(line.arg(0).arg(0).arg("0") + line.arg(1).arg(2).arg("2.5")).replace("\n", "\r\n")
      << 2.5;
  // The scan's filter has a showinfo named `position` ahead of the select, and it prints a line
  // for each sampled second whether or not the picture changed. If those lines counted, the answer
  // would come before 4 s.
  QTest::newRow("sampled seconds are no frames that passed")
      << "[showinfo@position @ 0x2] n:0 pts:0 pts_time:0\n" + line.arg(0).arg(0).arg("0") +
             "[showinfo@position @ 0x2] n:1 pts:1 pts_time:1\n" + line.arg(1).arg(4).arg("4")
      << 4.0;
  QTest::newRow("nothing") << "" << -1.0;
}

void MediaTest::sceneChangeTimes() {
  QFETCH(QString, text);
  QFETCH(double, time);
  const auto t = sceneChangeTime(text.toStdString());
  QCOMPARE(t.value_or(-1), time);
}

void MediaTest::previewIsAReadableImage() {
  const fs::path out = work_ / "preview.jpg";
  // A file already stands at the target, so the test also shows that it is replaced. The temporary
  // stream closes at the end of the statement, before ffmpeg runs.
  std::ofstream(out) << "an older preview";
  QVERIFY(extractPreview(Context::background(), cfg_, fixture("vod.mp4"), 7.0, out).has_value());
  const std::string bytes = slurp(out);
  QVERIFY(bytes.size() > 1000);
  QCOMPARE(bytes.substr(0, 3), std::string("\xff\xd8\xff"));  // a JPEG
  auto probed = probeParams(Context::background(), cfg_, out);
  QVERIFY(probed.has_value());
  QCOMPARE(probed->codec, std::string("mjpeg"));
  // The width of vod.mp4 itself, as a preview is not scaled.
  QCOMPARE(probed->width, 320);
  QVERIFY(tempLeftovers(work_).isEmpty());
  QCOMPARE(extractPreview(Context::background(), cfg_, "", 1, out).error().text(),
           std::string("preview paths missing"));
}

void MediaTest::thumbnailIsAJpegYouTubeTakes_data() {
  QTest::addColumn<QString>("video");
  QTest::addColumn<double>("at");
  QTest::newRow("in the stream, 4:3") << "vod.mp4" << 8.0;
  QTest::newRow("on the waiting screen") << "vod.mp4" << 1.0;
  // The clip lasts 12 s. A time past its end still has to give a picture and not an error.
  QTest::newRow("past the end") << "vod.mp4" << 600.0;
  QTest::newRow("16:9") << "intro.mp4" << 1.0;
}

void MediaTest::thumbnailIsAJpegYouTubeTakes() {
  QFETCH(QString, video);
  QFETCH(double, at);
  const fs::path out = work_ / "thumbnail.jpg";
  const auto made =
      extractThumbnail(Context::background(), cfg_, fixture(video.toLatin1()), at, out);
  QVERIFY2(made.has_value(), made ? "" : made.error().text().c_str());
  const std::string bytes = slurp(out);
  QCOMPARE(bytes.substr(0, 3), std::string("\xff\xd8\xff"));
  QVERIFY(bytes.size() <= thumbnailMaxBytes);
  auto probed = probeParams(Context::background(), cfg_, out);
  QVERIFY(probed.has_value());
  QCOMPARE(probed->codec, std::string("mjpeg"));
  QCOMPARE(probed->width, 1280);
  QCOMPARE(probed->height, 720);
  QVERIFY(tempLeftovers(work_).isEmpty());
  // The frame of the time asked: the waiting screen's still colour is not the moving stream.
  const fs::path still = work_ / "still.jpg";
  QVERIFY(extractThumbnail(Context::background(), cfg_, fixture("vod.mp4"), 1.0, still));
  // The waiting screen is one still picture, so the frame at 1 s encodes to the same bytes each
  // time. For vod.mp4 at 1 s the files must be equal; at 8 s, past the end or from another clip
  // they must differ.
  QCOMPARE(slurp(still) == bytes, video == "vod.mp4" && at < 6);
}

void MediaTest::trimJoinAndVerify() {
  const Context ctx = Context::background();
  const fs::path vod = fixture("vod.mp4");
  QVERIFY(prepareIntroFor(ctx, cfg_, vod, logf_).has_value());
  const fs::path ready = introReadyPath(cfg_);
  QCOMPARE(log_, QStringList{QString::fromStdString("prepared intro at " + ready.string() +
                                                    " (320x240 @ 30/1)")});
  auto vodParams = probeParams(ctx, cfg_, vod);
  auto readyParams = probeParams(ctx, cfg_, ready);
  QVERIFY(vodParams && readyParams);
  // The join copies the streams without encoding them again, so both files need matching
  // parameters.
  QVERIFY(readyParams->joinsWith(*vodParams));
  QCOMPARE(readyParams->frameRate, std::string("30/1"));

  const fs::path trimmed = work_ / "trimmed.mp4";
  // The cut is on a keyframe, which leaves the last 6 of 12 seconds. The range of 5 to 7 s checked
  // further down allows for where the sound packets fall.
  QVERIFY(trimFrom(ctx, cfg_, vod, 6.0, trimmed).has_value());
  // The intro sits in a folder whose name has an apostrophe.
  const fs::path odd = work_ / "it's mine";
  fs::create_directories(odd);
  fs::copy_file(ready, odd / "intro's.mp4");
  // Outside work_, so that the leftovers of the join are looked for in the output's own folder as
  // well as in the work folder.
  const fs::path out = fs::path(tmp_->path().toStdString()) / "out.mp4";
  // A written file that its check refuses never takes the output's name.
  const auto refused =
      concatIntro(ctx, cfg_, odd / "intro's.mp4", 1, trimmed, 1, out,
                  [](const fs::path& written) -> Result<void> {
                    return Unexpected(errorf("{} refused", pathToUtf8(written.extension())));
                  });
  // The text shows the check was given a file ending in .mp4. The temporary file has to keep that
  // ending, because ffmpeg chooses the output format by it.
  QCOMPARE(refused.error().text(), std::string(".mp4 refused"));
  QVERIFY(!fs::exists(out));
  QVERIFY(tempLeftovers(out.parent_path()).isEmpty());
  auto joined = concatIntro(ctx, cfg_, odd / "intro's.mp4", trimmed, out);
  QVERIFY2(joined.has_value(), joined ? "" : joined.error().text().c_str());
  // The separator as the platform writes it, since the list holds native paths. An apostrophe
  // inside the quotes is written by closing them, adding an escaped apostrophe and opening them
  // again.
  const std::string sep = shown(fs::path("/").make_preferred());
  QCOMPARE(slurp(concatListPath(cfg_)), "file '" + shown(work_) + sep + "it'\\''s mine" + sep +
                                            "intro'\\''s.mp4'\nfile '" + shown(trimmed) + "'\n");
  if (posixModes) {
    QCOMPARE(modeOf(concatListPath(cfg_)), 0600u);
  }

  const double introDur = *mediaDuration(ctx, cfg_, ready);
  const double trimmedDur = *mediaDuration(ctx, cfg_, trimmed);
  const double outDur = *mediaDuration(ctx, cfg_, out);
  QVERIFY(trimmedDur > 5 && trimmedDur < 7);
  // The same check that guards a real output: the joined length has to be within 3 s of the sum of
  // its two parts.
  QVERIFY(verifyDuration(introDur, trimmedDur, outDur, 3).has_value());
  auto outParams = probeParams(ctx, cfg_, out);
  QVERIFY(outParams.has_value());
  QCOMPARE(outParams->codec, std::string("h264"));
  QCOMPARE(outParams->sampleRate, std::string("48000"));  // the sound survived the join
  QCOMPARE(outParams->channels, 2);
  QVERIFY(tempLeftovers(work_).isEmpty());
  QVERIFY(tempLeftovers(out.parent_path()).isEmpty());
}

void MediaTest::cutStartsAtTheScannedKeyframe_data() {
  QTest::addColumn<QString>("clip");
  QTest::addColumn<int>("backoff");
  QTest::addColumn<double>("waiting");  // seconds of waiting screen left before the stream
  // vod.mp4: keyframes every second from 0 s, the stream from 6 s; remuxed.mp4 the same with the
  // video 0.021 s after the sound; twitch.mp4 remuxed too, with keyframes every 2 s and the
  // stream from 8 s.
  QTest::newRow("keyframe every second") << "vod.mp4" << 5 << 5.0;
  // The video starts at 0.021 s, so the frame shown at the cut of 1 s is the keyframe at 1.021 s.
  // The stream starts at 6.021 s, which again leaves 5 s.
  QTest::newRow("remuxed, keyframe every second") << "remuxed.mp4" << 5 << 5.0;
  // 8 s less 4 s gives a cut at 4 s. The keyframe at 4.021 s is the frame shown there, so 4 s are
  // left and not the 6 s that starting at the keyframe before would leave.
  QTest::newRow("remuxed, a keyframe at the cut") << "twitch.mp4" << 4 << 4.0;
  // 8 s less 5 s gives a cut at 3 s, between the keyframes at 2.021 and 4.021 s. A copy has to
  // start at the earlier one and keeps 6 s, one more than the backoff asked for.
  QTest::newRow("remuxed, the cut between keyframes") << "twitch.mp4" << 5 << 6.0;
}

void MediaTest::cutStartsAtTheScannedKeyframe() {
  QFETCH(QString, clip);
  QFETCH(int, backoff);
  QFETCH(double, waiting);
  const Context ctx = Context::background();
  const fs::path vod = fixture(clip.toStdString().c_str());
  cfg_.scanWindowMinutes = 1;
  cfg_.cutBackoffSeconds = backoff;
  const auto cut = detectCut(ctx, cfg_, vod);
  QVERIFY2(cut.has_value(), cut ? "" : cut.error().text().c_str());
  // Measured in the clip and not taken from the table, so that the offset of a remuxed video is
  // part of it.
  const double stream = pictureChange(vod);

  // The trim keeps the backoff, and no more than the keyframes make it keep. Its sound may
  // start a few audio frames before the keyframe.
  const fs::path trimmed = work_ / "trimmed.mp4";
  QVERIFY(trimFrom(ctx, cfg_, vod, *cut, trimmed).has_value());
  const double kept = pictureChange(trimmed);
  QVERIFY2(
      kept >= waiting - 0.01 && kept < waiting + 0.2,
      qPrintable(QString("%1 s of waiting screen kept, expected %2 s").arg(kept).arg(waiting)));

  // The one-pass join starts at the same keyframe.
  const auto start = findCopyStart(ctx, cfg_, vod, *cut);
  // The keyframe is a time in the VOD, so its distance to the start of the stream is the waiting
  // screen kept. With the stream at 8.021 s and the keyframe at 4.021 s that is 4 s, and no
  // tolerance for sound is needed.
  QVERIFY2(start.has_value(), start ? "" : start.error().text().c_str());
  QVERIFY2(
      std::abs(stream - start->keyframe - waiting) < 0.001,
      qPrintable(QString("keyframe at %1 s, the stream at %2 s").arg(start->keyframe).arg(stream)));
}

void MediaTest::onePassEqualsTwoPasses_data() {
  QTest::addColumn<double>("cut");
  // Keyframes every 2 s from 0.021 s on; the stream starts at 8 s and beeps from 9 s.
  QTest::newRow("between keyframes") << 3.0;
  // The frame shown at 4.0 s is the keyframe at 4.021 s, so the copy starts there and not at 2.021
  // s. The next row, 4.03 s, lies just past that keyframe and has to go back to it.
  QTest::newRow("just before a keyframe") << 4.0;
  QTest::newRow("just after a keyframe") << 4.03;
  QTest::newRow("no cut") << 0.0;
}

void MediaTest::onePassEqualsTwoPasses() {
  QFETCH(double, cut);
  const Context ctx = Context::background();
  const fs::path vod = fixture("twitch.mp4");
  const fs::path intro = fixture("twitch_intro.mp4");
  const QString one = QString::fromStdString((work_ / "one.mp4").string());
  const QString two = QString::fromStdString((work_ / "two.mp4").string());
  // The reference: trim into a file, then join that file. joinIntroFrom has to reach the same
  // result straight from the VOD, without the file in between.
  QVERIFY(trimFrom(ctx, cfg_, vod, cut, work_ / "trimmed.mp4").has_value());
  QVERIFY(concatIntro(ctx, cfg_, intro, work_ / "trimmed.mp4", two.toStdString()).has_value());

  auto start = findCopyStart(ctx, cfg_, vod, cut);
  QVERIFY2(start.has_value(), start ? "" : start.error().text().c_str());
  // Compares with the keyframe found in the full list of packets, so a wrong seek shows here
  // before it appears as shifted packets in the joined file.
  QCOMPARE(start->keyframe, keyframeAt(packets(QString::fromStdString(vod.string()), "v:0"), cut));
  const double introDuration = *mediaDuration(ctx, cfg_, intro);
  auto joined = joinIntroFrom(ctx, cfg_, intro, introDuration, vod, *start, one.toStdString());
  QVERIFY2(joined.has_value(), joined ? "" : joined.error().text().c_str());

  // Every packet where the two passes put it, to the millisecond of the MP4 edit lists.
  for (const QString stream : {"v:0", "a:0"}) {
    const auto expected = packets(two, stream);
    const auto got = packets(one, stream);
    // Equal counts come first, as the loop below reads both lists with the same index.
    QCOMPARE(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
      QVERIFY2(std::abs(got[i].pts - expected[i].pts) < 0.002 &&
                   std::abs(got[i].dts - expected[i].dts) < 0.002,
               qPrintable(QString("%1 packet %2 at %3 s, expected %4 s")
                              .arg(stream)
                              .arg(i)
                              .arg(got[i].dts)
                              .arg(expected[i].dts)));
    }
    // An empty text means no fault. Matching the two passes is not enough, since both could
    // squeeze packets where the intro meets the VOD.
    QCOMPARE(timestampFault(got), QString());
  }
  const double length = *mediaDuration(ctx, cfg_, one.toStdString());
  QVERIFY(std::abs(length - *mediaDuration(ctx, cfg_, two.toStdString())) <= 1.0 / 30);
  // kept() is what remains of the VOD from the keyframe on, so it takes the place of the trimmed
  // file's length, which the one-pass join never has.
  QVERIFY(verifyDuration(introDuration, start->kept(), length, 3).has_value());

  // Each flash of the VOD comes with its beep, within a frame. (The silence that ends with the
  // file is no beep.)
  const Beats b = beats(one);
  // Leaves out whatever the intro itself flashes or beeps, and the last tenth of a second of the
  // file.
  const auto after = [&](const QList<double>& times) {
    QList<double> out;
    std::copy_if(times.begin(), times.end(), std::back_inserter(out),
                 [&](double t) { return t > introDuration && t < length - 0.1; });
    return out;
  };
  const QList<double> flashes = after(b.flashes);
  const QList<double> beeps = after(b.beeps);
  // The cuts in the table all come before the first beep at 9 s, so the same four are expected in
  // each row. The fixed number also keeps two empty lists from passing as in step.
  QCOMPARE(flashes.size(), 4);
  QCOMPARE(beeps.size(), flashes.size());
  for (qsizetype i = 0; i < flashes.size(); ++i) {
    QVERIFY2(std::abs(flashes[i] - beeps[i]) <= 1.0 / 30,
             qPrintable(QString("flash at %1 s, beep at %2 s").arg(flashes[i]).arg(beeps[i])));
  }
  QVERIFY(tempLeftovers(work_).isEmpty());
}

void MediaTest::copyStartAnswers_data() {
  QTest::addColumn<QString>("json");
  QTest::addColumn<QString>("error");  // empty: read
  QTest::addColumn<double>("keyframe");
  QTest::addColumn<double>("earliest");
  // Three streams, with the video second: an answer that took stream 0 for the video would fail.
  // The length of 20 s is what kept() is worked out from.
  const QString streams =
      R"("streams":[{"index":0,"codec_type":"data"},{"index":1,"codec_type":"video"},)"
      R"({"index":2,"codec_type":"audio"}],"format":{"start_time":"0.000000","duration":"20.0"})";
  const auto answer = [&](const QString& packets) {
    return "{" + streams + R"(,"packets":[)" + packets + "]}";
  };
  const QString sound = R"({"stream_index":2,"pts_time":"1.941333","flags":"K_"})";
  const QString key = R"({"stream_index":1,"pts_time":"2.021000","flags":"K_"})";
  const QString data = R"({"stream_index":0,"pts_time":"0.5","flags":"K_"})";
  // The sound packet comes 0.08 s before the keyframe, so `earliest` is the sound's time while
  // `keyframe` remains the video's.
  QTest::newRow("sound before the keyframe")
      << answer(sound + "," + key) << "" << 2.021 << 1.941333;
  // The data packet at 0.5 s is the earliest of all. Were it counted, `earliest` would be 0.5 and
  // not 1.941333.
  QTest::newRow("data track does not count")
      << answer(data + "," + key + "," + sound) << "" << 2.021 << 1.941333;
  // The packet is video but its flags lack the K, so a copy could not start at it.
  QTest::newRow("no keyframe at the seek")
      << answer(R"({"stream_index":1,"pts_time":"2.054","flags":"__"})")
      << "no keyframe where the cut starts" << 0.0 << 0.0;
  QTest::newRow("no video after the cut")
      << answer(sound) << "no video after the cut" << 0.0 << 0.0;
  QTest::newRow("no video stream")
      << R"({"streams":[{"index":0,"codec_type":"audio"}],"format":{"duration":"9"},"packets":[]})"
      << "no video stream found" << 0.0 << 0.0;
  QTest::newRow("length unknown")
      << R"({"streams":[{"index":0,"codec_type":"video"}],"format":{},"packets":[]})"
      << "the VOD's length is unknown" << 0.0 << 0.0;
  QTest::newRow("not JSON") << "Invalid data found"
                            << "ffprobe output: " << 0.0 << 0.0;
}

void MediaTest::copyStartAnswers() {
  QFETCH(QString, json);
  QFETCH(QString, error);
  QFETCH(double, keyframe);
  QFETCH(double, earliest);
  const auto start = parseCopyStart(json.toStdString());
  if (!error.isEmpty()) {
    QVERIFY(!start);
    // Compares the beginning alone, as the words of the JSON parser follow the prefix in the last
    // row.
    QVERIFY2(QString::fromStdString(start.error().text()).startsWith(error),
             start.error().text().c_str());
    return;
  }
  QVERIFY2(start.has_value(), start ? "" : start.error().text().c_str());
  QCOMPARE(start->keyframe, keyframe);
  QCOMPARE(start->earliest, earliest);
  // For a keyframe at 2.021 s this is 17.979 s, the length of the VOD that goes into the joined
  // file.
  QCOMPARE(start->kept(), 20.0 - keyframe);
}

void MediaTest::introIsPreparedOnceAndRedoneWhenStale() {
  const Context ctx = Context::background();
  const fs::path vod = fixture("vod.mp4");
  // The fallback is the opposite of the expected answer, so a question that fails with an error
  // fails the test too. The other uses of value_or with this function follow the same rule.
  QCOMPARE(introNeedsPrepare(ctx, cfg_, vod).value_or(false), true);  // nothing prepared yet
  QVERIFY(prepareIntroFor(ctx, cfg_, vod, logf_).has_value());
  QCOMPARE(introNeedsPrepare(ctx, cfg_, vod).value_or(true), false);

  // A VOD with another frame rate but the same size, time scale and sound still joins.
  QString err;
  const fs::path other = work_ / "other_rate.mp4";
  // Changes the frame rate but sets the time scale and copies the sound, so that the rate is the
  // one difference the question has to tolerate. The comparisons below make sure the clip really
  // came out that way.
  QVERIFY2(ffmpeg({"-i", QString::fromStdString(vod.string()), "-r", "24", "-c:v", "libx264",
                   "-preset", "ultrafast", "-c:a", "copy", "-video_track_timescale", "15360",
                   QString::fromStdString(other.string())},
                  &err),
           qPrintable(err));
  auto o = probeParams(ctx, cfg_, other);
  auto r = probeParams(ctx, cfg_, introReadyPath(cfg_));
  QCOMPARE(o->timeScale, r->timeScale);
  QVERIFY(o->frameRate != r->frameRate);
  QCOMPARE(introNeedsPrepare(ctx, cfg_, other).value_or(true), false);
  // A reference that cannot be measured fails the question.
  QVERIFY(!introNeedsPrepare(ctx, cfg_, fixture("random.mp4")));

  // Touching the intro makes the prepared one stale.
  const fs::path intro = work_ / "intro.mp4";
  fs::copy_file(fixture("intro.mp4"), intro);
  cfg_.introFile = intro.string();
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(introReadyPath(cfg_), now - 60s);
  fs::last_write_time(intro, now - 30s);
  QCOMPARE(introNeedsPrepare(ctx, cfg_, vod).value_or(false), true);

  // PrepareIntro matches the newest download.
  QCOMPARE(prepareIntro(ctx, cfg_, logf_).error().text().substr(0, 22),
           std::string("no downloaded VODs yet"));
  fs::create_directories(rawDir(cfg_));
  QCOMPARE(prepareIntro(ctx, cfg_, logf_).error().text(),
           std::string("no downloaded VOD to match against; run the pipeline once first"));
  // The HEVC file is the older one. If it were chosen as the reference, the preparation would be
  // refused for its codec, so success below shows that the newest file was taken.
  fs::copy_file(fixture("hevc.mp4"), rawDir(cfg_) / "20240101-v1.mp4");
  fs::copy_file(vod, rawDir(cfg_) / "20240102-v2.mp4");
  // Both copies were made moments apart, so their order is set explicitly and not left to the
  // resolution of the file system's clock.
  fs::last_write_time(rawDir(cfg_) / "20240101-v1.mp4",
                      fs::last_write_time(rawDir(cfg_) / "20240102-v2.mp4") - 60s);
  log_.clear();
  QVERIFY(prepareIntro(ctx, cfg_, logf_).has_value());
  QCOMPARE(log_.size(), 1);
  QCOMPARE(introNeedsPrepare(ctx, cfg_, vod).value_or(true), false);
}

void MediaTest::introFollowsItsSource_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<bool>("prepareAgain");
  QTest::newRow("nothing") << "none" << false;
  // The file's time is before that of the prepared intro, so a comparison of times alone would
  // call it fresh. The change has to be noticed from what was recorded about the source.
  QTest::newRow("another intro, older on disk") << "other" << true;
  QTest::newRow("replaced by an older file") << "replace" << true;
  QTest::newRow("record unreadable") << "garble" << true;
  QTest::newRow("dropped") << "drop" << true;
  QTest::newRow("dropped while a join uses it") << "dropBusy" << true;
}

void MediaTest::introFollowsItsSource() {
  QFETCH(QString, change);
  QFETCH(bool, prepareAgain);
  const Context ctx = Context::background();
  const fs::path vod = fixture("vod.mp4");
  const fs::path intro = work_ / "intro.mp4";
  fs::copy_file(fixture("intro.mp4"), intro);
  cfg_.introFile = intro.string();
  QVERIFY(prepareIntroFor(ctx, cfg_, vod, logf_).has_value());
  QCOMPARE(introNeedsPrepare(ctx, cfg_, vod).value_or(true), false);
  // An hour before the prepared intro was made, used for the rows where the new source must not
  // look newer than the result.
  const auto older = fs::last_write_time(introReadyPath(cfg_)) - 1h;
  if (change == "other") {
    const fs::path other = work_ / "other.mp4";
    fs::copy_file(fixture("long_intro.mp4"), other);
    fs::last_write_time(other, older);
    cfg_.introFile = other.string();
  } else if (change == "replace") {
    // Removed first: libstdc++ on Windows refuses to copy over an existing file.
    fs::remove(intro);
    fs::copy_file(fixture("long_intro.mp4"), intro);
    fs::last_write_time(intro, older);
  } else if (change == "garble") {
    // JSON that breaks off in the middle. A record that cannot be read has to lead to a new
    // preparation and not to an error.
    std::ofstream(introSourcePath(cfg_)) << "{\"path\":";
  } else if (change == "drop") {
    QVERIFY(dropPreparedIntro(cfg_).has_value());
    QVERIFY(!fs::exists(introReadyPath(cfg_)));
  } else if (change == "dropBusy") {
    // The test holds the lock as a join would. The drop has to return without waiting for it,
    // leave the file where it is and still make the next question answer that a preparation is
    // needed. `held` ends with this block, so the lock is free again by then.
    auto held = introLock().acquire(ctx);
    QVERIFY(dropPreparedIntro(cfg_).has_value());
    QVERIFY(fs::exists(introReadyPath(cfg_)));  // not pulled away from the join
  }
  QCOMPARE(introNeedsPrepare(ctx, cfg_, vod).value_or(!prepareAgain), prepareAgain);
  QVERIFY(tempLeftovers(work_).isEmpty());
}

void MediaTest::preparedFactsFollowTheFile_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<bool>("recordBelieved");
  QTest::newRow("the file as recorded") << "none" << true;
  QTest::newRow("the file rewritten since") << "touch" << false;
  QTest::newRow("a record without facts, as older versions write it") << "older" << false;
}

// The prepared intro's facts are read once, when it is made, and stand for it as long as the file
// is the one recorded. The record is made to claim a width the intro does not have, so that
// believing it shows.
void MediaTest::preparedFactsFollowTheFile() {
  QFETCH(QString, change);
  QFETCH(bool, recordBelieved);
  const Context ctx = Context::background();
  const fs::path vod = fixture("vod.mp4");
  QVERIFY(prepareIntroFor(ctx, cfg_, vod, logf_).has_value());
  const fs::path ready = introReadyPath(cfg_);
  const double length = *mediaDuration(ctx, cfg_, ready);
  const auto recorded = preparedIntroFacts(ctx, cfg_);
  QVERIFY(recorded.has_value());
  QCOMPARE(recorded->params, *probeParams(ctx, cfg_, ready));
  QCOMPARE(recorded->duration, length);

  // The record about the prepared intro, with its facts under "prepared". It is edited as JSON so
  // that everything else in it stays valid.
  auto doc = nlohmann::json::parse(slurp(introSourcePath(cfg_)));
  QVERIFY(doc.contains("prepared"));
  doc["prepared"]["width"] = 1;
  if (change == "older") {
    doc.erase("prepared");
  }
  std::ofstream(introSourcePath(cfg_)) << doc.dump();
  if (change == "touch") {
    // Moves the file's time away from the one it had when recorded, without changing its content.
    // The facts then have to be measured again.
    fs::last_write_time(ready, fs::last_write_time(ready) - 1h);
  }

  const auto facts = preparedIntroFacts(ctx, cfg_);
  QVERIFY(facts.has_value());
  // 320 is the real width, so a 1 can come only from the record and a 320 only from measuring the
  // file.
  QCOMPARE(facts->params.width, recordBelieved ? 1 : 320);
  QCOMPARE(facts->duration, length);
  const auto vodParams = probeParams(ctx, cfg_, vod);
  QVERIFY(vodParams.has_value());
  // If the record is believed, its width of 1 does not match the VOD's 320 and a preparation is
  // called for. If it is not, the measured width matches and none is needed.
  QCOMPARE(introNeedsPrepare(ctx, cfg_, *vodParams).value_or(!recordBelieved), recordBelieved);
}

void MediaTest::introRefusals() {
  const Context ctx = Context::background();
  auto hevc = prepareIntroFor(ctx, cfg_, fixture("hevc.mp4"), logf_);
  QCOMPARE(hevc.error().text(),
           std::string("reference VOD codec is hevc, not h264; prepare the intro manually"));
  cfg_.introFile = fixture("silent_intro.mp4").string();
  auto silent = prepareIntroFor(ctx, cfg_, fixture("vod.mp4"), logf_);
  QCOMPARE(silent.error().text(),
           std::string("intro file has no audio track; pick a video with sound"));
  cfg_.introFile = (work_ / "missing.mp4").string();
  QCOMPARE(prepareIntroFor(ctx, cfg_, fixture("vod.mp4"), logf_).error().text(),
           std::string("set a valid intro file first"));
  QCOMPARE(prepareIntro(ctx, cfg_, logf_).error().text(),
           std::string("set a valid intro file first"));
  QCOMPARE(prepareIntroFor(ctx, cfg_, "", logf_).error().text(),
           std::string("the intro preparation was started without a context, a log or a VOD to "
                       "match, which is a fault in Vantrel"));
  // A default-made Context is not one a caller may use, unlike Context::background(), so it is
  // refused before any work begins.
  QCOMPARE(prepareIntro(Context(), cfg_, logf_).error().text(),
           std::string("the intro preparation was started without a context or a log, which is a "
                       "fault in Vantrel"));
  // After all the refusals there is neither a prepared intro nor a log line, so none of them got
  // as far as reporting or leaving a result.
  QVERIFY(!fs::exists(introReadyPath(cfg_)));
  QVERIFY(log_.isEmpty());
}

void MediaTest::brokenInput_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("probeError");
  QTest::addColumn<bool>("trimFails");  // sound alone is still media that can be cut
  QTest::newRow("random bytes") << "random.mp4"
                                << "ffprobe random.mp4: exit status 1" << true;
  QTest::newRow("empty file") << "empty.mp4"
                              << "ffprobe empty.mp4: exit status 1" << true;
  // The one row where ffmpeg can read the file: the trim works and the length is known, while the
  // probe and the scan still fail for want of a picture.
  QTest::newRow("audio only") << "audio_only.mp4"
                              << "no video stream found" << false;
  QTest::newRow("missing file") << "missing.mp4"
                                << "ffprobe missing.mp4: exit status 1" << true;
}

void MediaTest::brokenInput() {
  QFETCH(QString, name);
  QFETCH(QString, probeError);
  QFETCH(bool, trimFails);
  const Context ctx = Context::background();
  const fs::path input = fixture(name.toStdString().c_str());
  const fs::path out = work_ / "out.mp4";

  auto trimmed = trimFrom(ctx, cfg_, input, 0, out);
  if (trimFails) {
    QVERIFY(!trimmed);
    // ffmpeg's own words end the message.
    const std::string why =
        input.string() + (name == "missing.mp4" ? ": No such file or directory"
                                                : ": Invalid data found when processing input");
    QVERIFY2(trimmed.error().text().starts_with("ffmpeg trim: exit status 1: ") &&
                 trimmed.error().text().ends_with(why),
             trimmed.error().text().c_str());
    // The short message ends with ffmpeg's reason, and the detail meant for the log has to carry
    // the same words marked as ffmpeg's.
    QVERIFY(trimmed.error().logDetail().find("ffmpeg: " + why) != std::string::npos);
    QVERIFY(!fs::exists(out));
  }

  // Expected to fail for the audio-only file too, since the scan has no picture to filter.
  auto cut = detectCut(ctx, cfg_, input);
  QVERIFY(!cut);
  QVERIFY2(cut.error().text().starts_with("ffmpeg scene scan: exit status 1: "),
           cut.error().text().c_str());

  QCOMPARE(QString::fromStdString(probeParams(ctx, cfg_, input).error().text()), probeError);
  QCOMPARE(mediaDuration(ctx, cfg_, input).has_value(), !trimFails);
  QVERIFY(tempLeftovers(work_).isEmpty());
}

void MediaTest::cancelLeavesNoOutput_data() {
  QTest::addColumn<QString>("step");
  QTest::newRow("scan") << "scan";
  QTest::newRow("trim") << "trim";
  QTest::newRow("join") << "join";
  QTest::newRow("preview") << "preview";
}

void MediaTest::cancelLeavesNoOutput() {
  QFETCH(QString, step);
  // Declared before the thread that waits on it, so that it is destroyed after everything that
  // uses it.
  StalledInput input(work_);
  QVERIFY(input.ok());
  const fs::path& fifo = input.path();
  const fs::path out = work_ / "final.mp4";
  // A finished video already has the output's name. A cancelled step must leave it as it was,
  // which holds only if the new file is written under another name first.
  std::ofstream(out) << "an earlier finished video";

  auto [ctx, cancel] = Context::withCancel(Context::background());
  // Cancelled once the tool waits on the input.
  std::atomic<bool> readerCame{false};
  // Cancels even when no tool came within 30 s, so the test cannot hang; the check of readerCame
  // then fails. `cancel` is copied into the lambda, as it is a structured binding and those cannot
  // be captured by name everywhere.
  std::thread canceller([&input, &readerCame, cancel = cancel] {
    readerCame = input.waitForReader(30s);
    cancel();
  });
  Result<void> r;
  if (step == "scan") {
    auto cut = detectCut(ctx, cfg_, fifo);
    // The scan returns a time while the other steps return nothing, so its error is carried over
    // into the common type for the checks below.
    r = cut ? Result<void>() : Result<void>(Unexpected(cut.error()));
  } else if (step == "trim") {
    r = trimFrom(ctx, cfg_, fifo, 1, out);
  } else if (step == "join") {
    r = concatIntro(ctx, cfg_, fixture("intro.mp4"), fifo, out);
  } else {
    r = extractPreview(ctx, cfg_, fifo, 1, out);
  }
  // Joined before anything is checked. A failed check returns from the test, and a thread still
  // running at that point would end the program.
  canceller.join();
  QVERIFY(readerCame);
  QVERIFY(!r);
  QVERIFY(is(r.error(), errCanceled));
  QCOMPARE(slurp(out), std::string("an earlier finished video"));
  QVERIFY(tempLeftovers(work_).isEmpty());
}

void MediaTest::cancelDuringEncode() {
  const fs::path ready = introReadyPath(cfg_);
  std::ofstream(ready) << "earlier";
  cfg_.introFile = fixture("long_intro.mp4").string();
  auto [inner, cancel] = Context::withCancel(Context::background());
  int reports = 0;
  // Cancels from inside the progress report, which proves that the encode was under way. More
  // reports may arrive before ffmpeg stops, so the count is checked as at least one.
  const Context ctx = withProgress(inner, [&, cancel = cancel](const std::string&) {
    ++reports;
    cancel();  // at the first sign of the encode
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = prepareIntroFor(ctx, cfg_, fixture("vod.mp4"), logf_);
  // Generous for a slow machine. It is there to catch a cancel that waits for the encode to finish
  // or hangs.
  QVERIFY(std::chrono::steady_clock::now() - started < 20s);
  QVERIFY(!r);
  QVERIFY(is(r.error(), errCanceled));
  QVERIFY2(r.error().text().starts_with("ffmpeg intro encode: "), r.error().text().c_str());
  QVERIFY(reports >= 1);
  QCOMPARE(slurp(ready), std::string("earlier"));
  QVERIFY(tempLeftovers(work_).isEmpty());
  QVERIFY(log_.isEmpty());
}

void MediaTest::introLockSerialisesPreparation() {
  fs::create_directories(rawDir(cfg_));
  fs::copy_file(fixture("vod.mp4"), rawDir(cfg_) / "20240102-v2.mp4");
  // Held by the test itself, which plays the part of a join that is using the prepared intro.
  auto held = introLock().acquire(Context::background());
  QVERIFY(held.has_value());

  // A preparation started by hand waits for the lock, and gives up when its context ends: with
  // the error of the context itself, which anything past the lock would have wrapped.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 200ms);
  Result<void> waited = prepareIntro(ctx, cfg_, logf_);
  QVERIFY(!waited);
  QCOMPARE(waited.error().text(), errDeadlineExceeded.text());
  QVERIFY(is(waited.error(), errDeadlineExceeded));
  QVERIFY(!fs::exists(introReadyPath(cfg_)));

  // Once the holder lets go, the next preparation goes ahead.
  std::promise<void> started;
  std::thread next([&] {
    started.set_value();
    waited = prepareIntro(Context::background(), cfg_, logf_);
  });
  // Waits until the thread is running, so that it has a chance to reach the lock before it is
  // released. The result is right in either order.
  started.get_future().wait();
  {
    // Moving the guard into this inner block releases the lock at the closing brace, before the
    // join below. Without that, the thread would wait for the lock and the test for the thread.
    auto release = std::move(*held);
  }
  // The thread writes to `waited` without a lock, so it may be read only after the join.
  next.join();
  QVERIFY(waited.has_value());
  QVERIFY(fs::exists(introReadyPath(cfg_)));
}

void MediaTest::helpers() {
  QCOMPARE(tail(std::string(300, 'x'), 300), std::string(300, 'x'));
  const std::string thousand = std::string(700, 'a') + std::string(300, 'b');
  // Text at the limit is returned unchanged, while longer text keeps its last 300 characters
  // behind three dots. The result can thus be three characters longer than the limit.
  QCOMPARE(tail(thousand, 300), "..." + std::string(300, 'b'));

  QCOMPARE(parseDurationOutput(" 12.5\n").value_or(0), 12.5);
  QCOMPARE(parseDurationOutput("N/A\n").error().text(),
           std::string("bad duration \"N/A\": invalid syntax"));
  QCOMPARE(parseDurationOutput("0.000000").error().text(),
           std::string("non-positive duration \"0.000000\""));
  QCOMPARE(parseDurationOutput("inf").error().text(),
           std::string("bad duration \"inf\": invalid syntax"));

  // The expected length is 10 + 3600 = 3610 s. 3612.9 is 2.9 s off and passes, 3613 is exactly 3 s
  // off and still passes, and 3613.5 is refused: the limit itself is allowed.
  QVERIFY(verifyDuration(10, 3600, 3612.9, 3).has_value());
  QVERIFY(verifyDuration(10, 3600, 3613, 3).has_value());
  QCOMPARE(verifyDuration(10, 3600, 3613.5, 3).error().text(),
           std::string("output is 3613.5s, expected 3610.0s (difference 3.5s)"));
  QCOMPARE(verifyDuration(0, 3600, 3600, 3).error().text(),
           std::string("durations must be positive"));

  QCOMPARE(timeScaleOf("1/1000"), std::string("1000"));
  QCOMPARE(timeScaleOf("1/30"), std::string("30"));
  // A time scale is read only from a fraction with 1 on top. 1001/30000 has no whole number of
  // units per second, so the answer is empty, as it is for text that is no such fraction.
  QCOMPARE(timeScaleOf("1001/30000"), std::string(""));
  QCOMPARE(timeScaleOf("1000"), std::string(""));
  QCOMPARE(timeScaleOf("1/x"), std::string(""));
  QCOMPARE(timeScaleOf(""), std::string(""));

  QCOMPARE(parseProbeParams(R"({"streams":[{"codec_type":"audio","sample_rate":"48000"}]})")
               .error()
               .text(),
           std::string("no video stream found"));
  auto wrongType = parseProbeParams(R"({"streams":[{"codec_type":"video","width":"320"}]})");
  QVERIFY(wrongType.error().text().starts_with("ffprobe output: "));
  QVERIFY(parseProbeParams("not json").error().text().starts_with("ffprobe output: "));
  // Cast to an integer, a width this large was undefined behaviour.
  QCOMPARE(parseProbeParams(R"({"streams":[{"codec_type":"video","codec_name":"h264",)"
                            R"("width":1e300,"height":2}]})")
               .error()
               .text(),
           std::string("ffprobe output: width must be an integer"));
  // The first video stream has no codec name and is passed over for the second. Of the two sound
  // streams the first counts, which gives 48000 and 2.
  auto params =
      parseProbeParams(R"({"streams":[{"codec_type":"video","codec_name":"","width":1},)"
                       R"({"codec_type":"video","codec_name":"h264","width":1920,"height":1080,)"
                       R"("avg_frame_rate":"60/1","time_base":"1/15360"},)"
                       R"({"codec_type":"audio","sample_rate":"48000","channels":2},)"
                       R"({"codec_type":"audio","sample_rate":"44100","channels":1}]})");
  QVERIFY(params.has_value());
  QCOMPARE(*params, (MediaParams{"h264", 1920, 1080, "60/1", "15360", "48000", 2}));
  // Where the streams start, as the seek of a cut needs it; the video's own start when given.
  const auto facts = parseProbeFacts(
      R"({"streams":[{"codec_type":"audio","start_time":"0.000000"},)"
      R"({"codec_type":"video","codec_name":"h264","width":2,"height":2,"start_time":"10.021"}],)"
      R"("format":{"start_time":"10.000000","duration":"61.5"}})");
  QVERIFY(facts.has_value());
  QCOMPARE(facts->fileStart, 10.0);
  QCOMPARE(facts->videoStart, 10.021);
  QCOMPARE(facts->duration, 61.5);
  const auto unknown = parseProbeFacts(
      R"({"streams":[{"codec_type":"video","codec_name":"h264","width":2,"height":2}],)"
      R"("format":{"start_time":"3.5","duration":"N/A"}})");
  QVERIFY(unknown.has_value());
  // Without a start of its own, the video is taken to start where the file does, at 3.5 s. A
  // length of N/A becomes 0, which here means unknown and is no error.
  QCOMPARE(unknown->videoStart, 3.5);
  QCOMPARE(unknown->duration, 0.0);

  QCOMPARE(concatEntry("/a/it's.mp4"), std::string("file '/a/it'\\''s.mp4'\n"));
  // Within single quotes ffmpeg's list takes a backslash as it stands, so Windows paths need no
  // escaping.
  QCOMPARE(concatEntry("C:\\v\\x.mp4"), std::string("file 'C:\\v\\x.mp4'\n"));
  QCOMPARE(trimFrom(Context::background(), cfg_, "", 1, "x").error().text(),
           std::string("trim paths missing"));
  QCOMPARE(concatIntro(Context::background(), cfg_, "a", "", "x").error().text(),
           std::string("concat paths missing"));
  QCOMPARE(mediaDuration(Context::background(), cfg_, "").error().text(),
           std::string("media path is empty"));
  QCOMPARE(detectCut(Context::background(), cfg_, "").error().text(),
           std::string("vod path is empty"));
}

void MediaTest::argumentLists() {
  Config cfg = defaultConfig("/data");
  cfg.sceneThreshold = 0.35;
  cfg.scanWindowMinutes = 20;
  // The window is 20 × 60 = 1200 s. The first -t, before the input, limits what is read and is 2 s
  // longer, so that the end of the window can still be sampled; the second limits the output.
  QCOMPARE(sceneScanArgs(cfg, "/v/a.mp4"),
           (std::vector<std::string>{
               "-hide_banner", "-nostats", "-progress", "pipe:1", "-t", "1202", "-i", "/v/a.mp4",
               "-t", "1200", "-an", "-vf",
               "fps=1,scale=320:-1,showinfo@position,select='eq(n,0)+gt(scene,0.35)',showinfo",
               "-c:v", "mjpeg", "-f", "null", "-"}));
  // Printed in full and not as 1e-07, just as 1 below has to come out without decimals. Element 12
  // of the list is the filter.
  cfg.sceneThreshold = 0.0000001;
  QCOMPARE(
      sceneScanArgs(cfg, "x")[12],
      std::string(
          "fps=1,scale=320:-1,showinfo@position,select='eq(n,0)+gt(scene,0.0000001)',showinfo"));
  cfg.sceneThreshold = 1;
  QCOMPARE(
      sceneScanArgs(cfg, "x")[12],
      std::string("fps=1,scale=320:-1,showinfo@position,select='eq(n,0)+gt(scene,1)',showinfo"));

  // Times are rounded to two decimals, so 3723.456 becomes 3723.46. With -ss ahead of -i, ffmpeg
  // seeks in the input instead of decoding everything up to that point.
  QCOMPARE(previewArgs("/v/a.mp4", 3723.456, "/w/preview.jpg"),
           (std::vector<std::string>{"-hide_banner", "-nostats", "-y", "-ss", "3723.46", "-i",
                                     "/v/a.mp4", "-frames:v", "1", "-q:v", "3", "/w/preview.jpg"}));
  // The streams are copied, so the start falls on a keyframe, and make_zero shifts the timestamps
  // so that the file begins at 0.
  QCOMPARE(trimArgs("/v/a.mp4", 42, "/w/trimmed.mp4"),
           (std::vector<std::string>{"-hide_banner", "-nostats", "-y", "-progress", "pipe:1", "-ss",
                                     "42.00", "-i", "/v/a.mp4", "-c", "copy", "-avoid_negative_ts",
                                     "make_zero", "/w/trimmed.mp4"}));
  // The sound starts 2.021 - 1.941333 = 0.079667 s before the keyframe. The intro's duration is
  // lengthened by that much, 5.079667 s in all, so that this early sound does not run into the end
  // of the intro.
  QCOMPARE(joinList("/w/intro_ready.mp4", 5.0, "/w/raw/v's.mp4", {2.021, 1.941333, 0, 20}),
           std::string("file '/w/intro_ready.mp4'\nduration 5.079667\nfile '/w/raw/v'\\''s.mp4'\n"
                       "inpoint 2.021000\n"));
  QCOMPARE(concatArgs("/w/concat.txt", "/o/a.mp4"),
           (std::vector<std::string>{"-hide_banner", "-nostats", "-y", "-progress", "pipe:1", "-f",
                                     "concat", "-safe", "0", "-i", "/w/concat.txt", "-c", "copy",
                                     "/o/a.mp4"}));
  cfg.introFile = "/i/intro.mov";
  // The time scale and sample rate are empty and the channels 0, so -ar, -ac and
  // -video_track_timescale are left out and ffmpeg decides. The list below has all three.
  QCOMPARE(prepareArgs(cfg, {"h264", 1280, 720, "30000/1001", "", "", 0}, "/w/intro_ready.mp4"),
           (std::vector<std::string>{
               "-hide_banner", "-nostats",     "-y",       "-progress",         "pipe:1",
               "-i",           "/i/intro.mov", "-vf",      "scale=1280:720",    "-r",
               "30000/1001",   "-c:v",         "libx264",  "-preset",           "medium",
               "-profile:v",   "high",         "-pix_fmt", "yuv420p",           "-c:a",
               "aac",          "-b:a",         "160k",     "/w/intro_ready.mp4"}));
  // With everything known, the three options stand just before the output, which has to come last.
  // The final seven elements are enough to show that.
  const auto full = prepareArgs(cfg, {"h264", 1920, 1080, "60/1", "1000", "48000", 2}, "o.mp4");
  QCOMPARE(std::vector<std::string>(full.end() - 7, full.end()),
           (std::vector<std::string>{"-ar", "48000", "-ac", "2", "-video_track_timescale", "1000",
                                     "o.mp4"}));
}

// Provides a main with an event loop but no window system, so the tests also run on a machine
// without a display. The include after it brings in the code Qt generates for the class, needed
// because the class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(MediaTest)
#include "tst_media.moc"
