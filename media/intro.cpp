/*
 * Turns the configured intro into an h264 clip whose stream parameters match a reference VOD, so
 * that the two can be joined without re-encoding. ffprobe's JSON becomes a MediaFacts, whose
 * parameters both steer the encode and decide later whether the clip still fits. Beside the clip
 * lies a JSON record of the source file it came from and, when known, the clip's own stamp and
 * facts. introNeedsPrepare checks that record, and preparedIntroFacts uses it to spare an ffprobe
 * run. Clip and record are shared state, guarded by one lock that prepareIntro holds for the whole
 * encode; the prepareIntroFor forms do not take it themselves.
 */
#include "media/intro.h"
#include "media/intro_internal.h"

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "media/media_files.h"
#include "tools/ffmpeg_progress.h"
#include "tools/tool_paths.h"
#include "vods/download.h"

namespace vantrel {

// A Held without an owner releases nothing. The flag is cleared under the mutex, so a waiter
// cannot miss the change between its check and its sleep; the notice goes out after the unlock, so
// a woken thread need not block on the mutex straight away.
IntroLock::Held::~Held() {
  if (owner_ != nullptr) {
    {
      std::lock_guard lock(owner_->mu_);
      owner_->held_ = false;
    }
    owner_->cv_.notify_all();
  }
}

// Blocks until the flag is clear or the context ends the wait. In the second case the caller gets
// the context's own error, or errCanceled when it has none, and holds nothing.
Result<IntroLock::Held> IntroLock::acquire(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (!ctx.waitUntil(lock, cv_, [this] { return !held_; })) {
    return Unexpected(ctx.err().value_or(errCanceled));
  }
  // mu_ is still held from the check in the wait, so two waiters cannot both find the lock free
  // and take it.
  held_ = true;
  return Held(this);
}

// Waits at most for the mutex, not for whoever has the lock, and returns none when it is taken.
// dropPreparedIntro needs this, as it has no context to wait with.
std::optional<IntroLock::Held> IntroLock::tryAcquire() {
  std::lock_guard lock(mu_);
  if (held_) {
    return std::nullopt;
  }
  held_ = true;
  return Held(this);
}

// One lock for the whole process, whatever work directory a Config names. It is built on first
// use, which the language makes thread-safe for a local static.
IntroLock& introLock() {
  static IntroLock lock;
  return lock;
}

fs::path introReadyPath(const Config& cfg) {
  return pathFromUtf8(cfg.workDir) / "intro_ready.mp4";
}

fs::path introSourcePath(const Config& cfg) {
  return pathFromUtf8(cfg.workDir) / "intro_ready.json";
}

namespace {

// A file as it is on disk: which one, how long, when written. A modification time alone misses a
// new intro that is older on disk than the prepared one.
struct FileStamp {
  std::string path;
  uintmax_t size = 0;
  int64_t modified = 0;  // ticks of the file clock
  // All three fields must agree: a file of the same path and size but with another modification
  // time is a different file here.
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Both values or none: a size without a time could not be compared. The error_code overloads turn
// a missing file into an empty result instead of an exception.
std::optional<FileStamp> stampOf(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) {
    return std::nullopt;
  }
  const auto modified = fs::last_write_time(file, ec);
  if (ec) {
    return std::nullopt;
  }
  return FileStamp{pathToUtf8(file), size, modified.time_since_epoch().count()};
}

// The intro file a prepared intro was made from.
std::optional<FileStamp> currentSource(const Config& cfg) {
  auto stamp = stampOf(pathFromUtf8(cfg.introFile));
  // introNeedsPrepare compares this path with cfg.introFile as text, so the setting's own spelling
  // is kept and not the one that comes back from fs::path.
  if (stamp) {
    stamp->path = cfg.introFile;  // as the setting names it
  }
  return stamp;
}

// What intro_ready.json says. Older versions wrote only the source and read only that.
struct IntroRecord {
  FileStamp source;
  // Empty when the clip could not be probed or stamped after encoding, or when this part of the
  // record is unreadable. The facts then mean nothing and preparedIntroFacts asks ffprobe.
  std::optional<FileStamp> prepared;
  MediaFacts facts;  // of the prepared file, when `prepared` is set
};

nlohmann::json stampJson(const FileStamp& s) {
  return {{"path", s.path}, {"size", s.size}, {"modified", s.modified}};
}

FileStamp stampFromJson(const nlohmann::json& doc) {
  return FileStamp{doc.at("path").get<std::string>(), doc.at("size").get<uintmax_t>(),
                   doc.at("modified").get<int64_t>()};
}

// The keys must match those in factsFromJson. They must also differ from path, size and modified,
// because writeRecord merges them into one object with the clip's stamp.
nlohmann::json factsJson(const MediaFacts& f) {
  const MediaParams& p = f.params;
  return {{"codec", p.codec},         {"width", p.width},         {"height", p.height},
          {"frameRate", p.frameRate}, {"timeScale", p.timeScale}, {"sampleRate", p.sampleRate},
          {"channels", p.channels},   {"fileStart", f.fileStart}, {"videoStart", f.videoStart},
          {"duration", f.duration}};
}

// A missing key or a value of the wrong type throws. readRecord catches that and drops only the
// prepared part, so a record lacking one of these fields costs an ffprobe run and not a new
// encode.
MediaFacts factsFromJson(const nlohmann::json& doc) {
  MediaFacts f;
  MediaParams& p = f.params;
  doc.at("codec").get_to(p.codec);
  doc.at("width").get_to(p.width);
  doc.at("height").get_to(p.height);
  doc.at("frameRate").get_to(p.frameRate);
  doc.at("timeScale").get_to(p.timeScale);
  doc.at("sampleRate").get_to(p.sampleRate);
  doc.at("channels").get_to(p.channels);
  doc.at("fileStart").get_to(f.fileStart);
  doc.at("videoStart").get_to(f.videoStart);
  doc.at("duration").get_to(f.duration);
  return f;
}

// None when there is no record or it cannot be read: the intro is then prepared again. A
// prepared part that cannot be read only means the prepared file is read again.
std::optional<IntroRecord> readRecord(const Config& cfg) {
  auto data = readFile(introSourcePath(cfg), 64 * 1024);
  if (!data) {
    return std::nullopt;
  }
  IntroRecord record;
  try {
    const auto doc = nlohmann::json::parse(*data);
    // The source is read first, and the handler below relies on that order.
    record.source = stampFromJson(doc);
    if (const auto prepared = doc.find("prepared"); prepared != doc.end()) {
      record.facts = factsFromJson(*prepared);
      record.prepared = stampFromJson(*prepared);
    }
  } catch (const nlohmann::json::exception&) {
    // The source is assigned whole or not at all, so a path in it shows that the failure came
    // later, in the prepared part, and that the source can still be used.
    if (record.source.path.empty()) {
      return std::nullopt;
    }
    record.prepared.reset();
  }
  return record;
}

// The source's fields sit at the top level and the clip's under "prepared", which is left out when
// there is no stamp for the clip.
Result<void> writeRecord(const Config& cfg, const IntroRecord& record) {
  nlohmann::json doc = stampJson(record.source);
  if (record.prepared) {
    nlohmann::json prepared = stampJson(*record.prepared);
    prepared.update(factsJson(record.facts));
    doc["prepared"] = prepared;
  }
  // With the "replace" handler, bytes in a path that are not valid UTF-8 are substituted; by
  // default dump would throw on them.
  return writeFileAtomic(introSourcePath(cfg),
                         doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                         fs::perms::owner_read | fs::perms::owner_write);
}

// fs::remove returns false without an error code when there was nothing to remove, and that counts
// as success. Only a false with an error code set is a failure.
Result<void> removeIfPresent(const fs::path& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) {
    return Unexpected(osError("remove", path, ec));
  }
  return {};
}

}  // namespace

// The record goes first, since its absence alone makes introNeedsPrepare answer true, even if the
// clip stays behind. The clip is removed only while the lock is held, so not from under a join
// that is reading it.
Result<void> dropPreparedIntro(const Config& cfg) {
  if (auto r = removeIfPresent(introSourcePath(cfg)); !r) {
    return r;
  }
  // A join or a preparation that holds the lock keeps its file; without the record it is
  // prepared again next time all the same.
  if (auto held = introLock().tryAcquire()) {
    return removeIfPresent(introReadyPath(cfg));
  }
  return {};
}

// Called once for each stream in ffprobe's order. The empty codec and sampleRate mark what has not
// been seen yet, so the first video and the first audio stream win: with h264, mjpeg and 48000 Hz
// audio, the result is h264 at 48000, and the mjpeg picture changes nothing.
void MediaParams::apply(const ProbeStream& s) {
  if (s.codecType == "video" && codec.empty()) {
    codec = s.codecName;
    width = s.width;
    height = s.height;
    frameRate = s.avgFrameRate;
    timeScale = timeScaleOf(s.timeBase);
  }
  if (s.codecType == "audio" && sampleRate.empty()) {
    sampleRate = s.sampleRate;
    channels = s.channels;
  }
}

// frameRate is left out: a clip at 30/1 still joins with a VOD at 60/1 if all the rest agrees. The
// sample rate and time scale are compared as text.
bool MediaParams::joinsWith(const MediaParams& o) const {
  return codec == o.codec && width == o.width && height == o.height && timeScale == o.timeScale &&
         sampleRate == o.sampleRate && channels == o.channels;
}

// Gives the denominator of a time base whose numerator is 1: "1/90000" becomes "90000". Anything
// else, such as "1001/30000", "1/" or "1/9x", gives an empty string, and prepareArgs then leaves
// the time scale to ffmpeg.
std::string timeScaleOf(std::string_view timeBase) {
  const size_t slash = timeBase.find('/');
  if (slash == std::string_view::npos || timeBase.substr(0, slash) != "1") {
    return {};
  }
  const std::string_view scale = timeBase.substr(slash + 1);
  if (scale.empty() ||
      !std::all_of(scale.begin(), scale.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  return std::string(scale);
}

Result<MediaFacts> parseProbeFacts(std::string_view out) {
  MediaFacts facts;
  MediaParams& params = facts.params;
  std::optional<double> videoStart;
  try {
    const auto doc = nlohmann::json::parse(out);
    // Times are text in ffprobe's answer; a missing or unreadable one counts as not known.
    const auto time = [](const nlohmann::json& obj, const char* key) -> std::optional<double> {
      const auto it = obj.find(key);
      return it != obj.end() && it->is_string() ? parseNumber(it->get<std::string>())
                                                : std::nullopt;
    };
    const auto format = doc.value("format", nlohmann::json::object());
    facts.fileStart = time(format, "start_time").value_or(0);
    // An unknown or negative length becomes 0, so 0 stands for "not known" and not for an empty
    // file.
    facts.duration = std::max(0.0, time(format, "duration").value_or(0));
    const auto streams = doc.value("streams", nlohmann::json::array());
    for (const auto& s : streams) {
      MediaParams::ProbeStream st;
      // A key that is absent or null leaves the field at its default. That is normal, as an audio
      // stream has no width and a video stream no sample rate.
      auto read = [&s](const char* key, auto& field) {
        if (!s.contains(key) || s.at(key).is_null()) {
          return;
        }
        // The library would cast a fractional number into an integer, undefined when it is
        // out of range; ffprobe writes whole numbers there.
        if constexpr (std::is_integral_v<std::remove_reference_t<decltype(field)>>) {
          if (s.at(key).is_number_float()) {
            // Thrown as the library's own exception type so that the handler below reports it like
            // other malformed output.
            throw nlohmann::json::type_error::create(302, fmt::format("{} must be an integer", key),
                                                     nullptr);
          }
        }
        s.at(key).get_to(field);  // a value of another type throws
      };
      read("codec_type", st.codecType);
      read("codec_name", st.codecName);
      read("width", st.width);
      read("height", st.height);
      read("avg_frame_rate", st.avgFrameRate);
      read("time_base", st.timeBase);
      read("sample_rate", st.sampleRate);
      read("channels", st.channels);
      // Only the first video stream sets the start; one without a start time of its own is taken
      // to begin with the file.
      if (st.codecType == "video" && !videoStart) {
        videoStart = time(s, "start_time").value_or(facts.fileStart);
      }
      params.apply(st);
    }
  } catch (const nlohmann::json::exception& e) {
    const Error why(jsonErrorText(e));
    return Unexpected(wrapf(why, "ffprobe output: {}", why));
  }
  // Callers may count on a codec and a positive size, which prepareArgs puts into its scale
  // filter. Missing audio is no error here: sampleRate just stays empty, and prepareIntroFor tests
  // for that.
  if (params.codec.empty() || params.width <= 0 || params.height <= 0) {
    return Unexpected(Error("no video stream found"));
  }
  facts.videoStart = videoStart.value_or(facts.fileStart);
  return facts;
}

Result<MediaParams> parseProbeParams(std::string_view out) {
  ASSIGN_OR_RETURN(auto facts, parseProbeFacts(out));
  return facts.params;
}

Result<MediaFacts> probeFacts(const Context& ctx, const Config& cfg, const fs::path& path) {
  // Only the header: the streams' parameters and where they start, and the container's length.
  const auto run = runOutput(newCommand(ctx, resolveFfprobe(cfg),
                                        {"-v", "error", "-show_entries",
                                         "stream=codec_type,codec_name,width,height,avg_frame_rate,"
                                         "time_base,sample_rate,channels,start_time"
                                         ":format=start_time,duration",
                                         "-of", "json", pathToUtf8(path)}));
  if (!run) {
    return Unexpected(
        wrapf(run.error(), "ffprobe {}: {}", pathToUtf8(path.filename()), run.error()));
  }
  return parseProbeFacts(*run);
}

Result<MediaParams> probeParams(const Context& ctx, const Config& cfg, const fs::path& path) {
  ASSIGN_OR_RETURN(auto facts, probeFacts(ctx, cfg, path));
  return facts.params;
}

// Options placed after "-i" and before the output path apply to the output, so the path has to
// stay last. A reference of 1920 by 1080 with two channels gives "scale=1920:1080" and "-ac 2". A
// sample rate, channel count or time scale that is not known is left out, as an empty or zero
// value would not be a usable argument.
std::vector<std::string> prepareArgs(const Config& cfg, const MediaParams& ref,
                                     const fs::path& outPath) {
  std::vector<std::string> args = {
      "-hide_banner", "-nostats",    "-y",
      "-progress",    "pipe:1",      "-i",
      cfg.introFile,  "-vf",         fmt::format("scale={}:{}", ref.width, ref.height),
      "-r",           ref.frameRate, "-c:v",
      "libx264",      "-preset",     "medium",
      "-profile:v",   "high",        "-pix_fmt",
      "yuv420p",      "-c:a",        "aac",
      "-b:a",         "160k"};
  if (!ref.sampleRate.empty()) {
    args.insert(args.end(), {"-ar", ref.sampleRate});
  }
  if (ref.channels > 0) {
    args.insert(args.end(), {"-ac", std::to_string(ref.channels)});
  }
  // joinsWith compares time scales, so one picked by ffmpeg could differ from the VOD's and have
  // the intro encoded again at the next check.
  if (!ref.timeScale.empty()) {
    args.insert(args.end(), {"-video_track_timescale", ref.timeScale});
  }
  args.push_back(pathToUtf8(outPath));
  return args;
}

namespace {

Result<fs::path> newestRawVod(const Config& cfg) {
  auto files = listVideoFiles(rawDir(cfg));
  if (!files) {
    return Unexpected(wrapf(files.error(), "no downloaded VODs yet: {}", files.error()));
  }
  fs::path newest;
  fs::file_time_type newestTime;
  for (const auto& f : *files) {
    std::error_code ec;
    const auto t = fs::last_write_time(f, ec);
    // A file whose time cannot be read is passed over. The test for an empty path takes the first
    // readable one, as newestTime holds nothing to compare with until then; on equal times the
    // file listed first stays.
    if (!ec && (newest.empty() || t > newestTime)) {
      newest = f;
      newestTime = t;
    }
  }
  if (newest.empty()) {
    return Unexpected(Error("no downloaded VOD to match against; run the pipeline once first"));
  }
  return newest;
}

}  // namespace

// Does the cheap checks and picks the reference before waiting for the lock. The hold then lasts
// until the return, so it covers the encode and the writing of the record.
Result<void> prepareIntro(const Context& ctx, const Config& cfg, const LogFunc& logf) {
  if (!ctx.valid() || !logf) {
    return Unexpected(internalFault("the intro preparation", "a context or a log"));
  }
  if (cfg.introFile.empty() || !fileExists(pathFromUtf8(cfg.introFile))) {
    return Unexpected(Error("set a valid intro file first"));
  }
  ASSIGN_OR_RETURN(auto ref, newestRawVod(cfg));
  ASSIGN_OR_RETURN(auto held, introLock().acquire(ctx));
  return prepareIntroFor(ctx, cfg, ref, logf);
}

// Takes no lock, and neither does the form it calls: the caller is to hold introLock, as
// prepareIntro does. Acquiring it again here would wait for the caller's own hold to end.
Result<void> prepareIntroFor(const Context& ctx, const Config& cfg, const fs::path& ref,
                             const LogFunc& logf) {
  if (!ctx.valid() || !logf || ref.empty()) {
    return Unexpected(internalFault("the intro preparation", "a context, a log or a VOD to match"));
  }
  if (cfg.introFile.empty() || !fileExists(pathFromUtf8(cfg.introFile))) {
    return Unexpected(Error("set a valid intro file first"));
  }
  ASSIGN_OR_RETURN(auto params, probeParams(ctx, cfg, ref));
  return prepareIntroFor(ctx, cfg, params, logf);
}

namespace {

// The record of a freshly encoded intro. Its facts are read from the written file once here, so
// that later joins know them without asking ffprobe; without them, each join reads the file.
IntroRecord freshRecord(const Context& ctx, const Config& cfg, const FileStamp& source) {
  IntroRecord record{source, std::nullopt, {}};
  const fs::path ready = introReadyPath(cfg);
  if (auto facts = probeFacts(ctx, cfg, ready)) {
    record.facts = *facts;
    // If the stamp fails, prepared stays empty and the facts just stored are ignored by readers.
    record.prepared = stampOf(ready);
  }
  return record;
}

}  // namespace

Result<void> prepareIntroFor(const Context& ctx, const Config& cfg, const MediaParams& params,
                             const LogFunc& logf) {
  if (!ctx.valid() || !logf) {
    return Unexpected(internalFault("the intro preparation", "a context, a log or a VOD to match"));
  }
  const fs::path intro = pathFromUtf8(cfg.introFile);
  if (cfg.introFile.empty() || !fileExists(intro)) {
    return Unexpected(Error("set a valid intro file first"));
  }
  // prepareArgs encodes with libx264 whatever the reference is, so a clip for another codec would
  // fail joinsWith every time.
  if (params.codec != "h264") {
    return Unexpected(
        errorf("reference VOD codec is {}, not h264; prepare the intro manually", params.codec));
  }
  // Without sound in the intro the join would drop the VOD's sound too, and the lengths would
  // still agree.
  ASSIGN_OR_RETURN(auto introFacts, probeFacts(ctx, cfg, intro));
  if (introFacts.params.sampleRate.empty()) {
    return Unexpected(Error("intro file has no audio track; pick a video with sound"));
  }
  // Taken before encoding, so that a file replaced meanwhile counts as a new intro. Until the
  // new record is written, none says the prepared intro is current.
  const auto source = currentSource(cfg);
  if (auto removed = removeIfPresent(introSourcePath(cfg)); !removed) {
    return removed;
  }
  const fs::path out = introReadyPath(cfg);
  const LineHandler progress =
      ffmpegProgressHandler(ctx, "preparing the intro", [&] { return introFacts.duration; });
  if (auto encoded = runFfmpegInto(
          ctx, cfg, "ffmpeg intro encode",
          [&](const fs::path& tmp) { return prepareArgs(cfg, params, tmp); }, progress, out);
      !encoded) {
    return encoded;
  }
  logf(fmt::format("prepared intro at {} ({}x{} @ {})", pathToUtf8(out), params.width,
                   params.height, params.frameRate));
  // Without a stamp of the source no record is written, and the next introNeedsPrepare answers
  // true.
  if (source) {
    // The clip is already in place and can be joined now, so a record that cannot be written is
    // only logged; the price is another encode next time.
    if (auto recorded = writeRecord(cfg, freshRecord(ctx, cfg, *source)); !recorded) {
      logf(fmt::format("the intro is prepared again next time: {}", recorded.error()));
    }
  }
  return {};
}

// The recorded facts count only while the clip's path, size and time are those stamped after
// encoding. A clip replaced since then, or a work directory under another path, leads to a fresh
// probe. Whether the clip suits the current intro setting is not looked at here.
Result<MediaFacts> preparedIntroFacts(const Context& ctx, const Config& cfg) {
  const fs::path ready = introReadyPath(cfg);
  if (const auto record = readRecord(cfg); record && record->prepared) {
    if (const auto now = stampOf(ready); now && *now == *record->prepared) {
      return record->facts;
    }
  }
  return probeFacts(ctx, cfg, ready);
}

Result<bool> introNeedsPrepare(const Context& ctx, const Config& cfg, const fs::path& vodPath) {
  // Tested before the probe, so that no ffprobe run is spent on the VOD when there is no clip
  // anyway.
  if (!fileExists(introReadyPath(cfg))) {
    return true;
  }
  ASSIGN_OR_RETURN(auto vod, probeParams(ctx, cfg, vodPath));
  return introNeedsPrepare(ctx, cfg, vod);
}

// Goes from cheap to costly: the clip exists, the record names the configured intro, that file is
// unchanged, and the clip's parameters fit the VOD. A 1920x1080 clip against a 1280x720 VOD passes
// the first three and still gives true.
Result<bool> introNeedsPrepare(const Context& ctx, const Config& cfg, const MediaParams& vod) {
  if (!fileExists(introReadyPath(cfg))) {
    return true;
  }
  const auto record = readRecord(cfg);
  // Compared apart from the full stamp below, so that a changed setting forces a new clip even
  // when the newly named file cannot be read.
  if (!record || record->source.path != cfg.introFile) {
    return true;
  }
  // An intro file that cannot be read now does not stop the join with the prepared one.
  if (const auto current = currentSource(cfg); current && *current != record->source) {
    return true;
  }
  auto prepared = preparedIntroFacts(ctx, cfg);
  // A clip that cannot be probed is answered with a new preparation and not with an error.
  if (!prepared) {
    return true;
  }
  return !vod.joinsWith(prepared->params);
}

}  // namespace vantrel
