#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "app/logger.h"

namespace vantrel {

// What an intro must share with a VOD to be joined to it without re-encoding.
struct MediaParams {
  std::string codec;
  int64_t width = 0;
  int64_t height = 0;
  std::string frameRate;
  std::string timeScale;
  std::string sampleRate;
  int64_t channels = 0;

  struct ProbeStream {
    std::string codecType;
    std::string codecName;
    int64_t width = 0;
    int64_t height = 0;
    std::string avgFrameRate;
    std::string timeBase;
    std::string sampleRate;
    int64_t channels = 0;
  };
  void apply(const ProbeStream& stream);
  bool joinsWith(const MediaParams& other) const;
  friend bool operator==(const MediaParams&, const MediaParams&) = default;
};

// What one ffprobe reads of a file's header, so that the steps after it need not ask again.
struct MediaFacts {
  MediaParams params;
  double fileStart = 0;   // where the file's clock starts
  double videoStart = 0;  // where its first video stream starts
  double duration = 0;    // the container's length; 0 when it is not known
};
// Fails like probeParams when the file has no video.
Result<MediaFacts> probeFacts(const Context& ctx, const Config& cfg, const fs::path& path);

// Every writer and reader of the prepared intro holds this lock, so a hand-started preparation
// and a run's intro step never touch "intro_ready.mp4" at the same time.
//
// Threading: acquire and tryAcquire may be called from any thread; a Held is released on the
// thread that holds it.
class IntroLock {
 public:
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class IntroLock;
    explicit Held(IntroLock* owner) : owner_(owner) {}
    IntroLock* owner_ = nullptr;
  };
  // Waits for the lock; the context's error when it ends first.
  Result<Held> acquire(const Context& ctx);
  // The lock when nobody holds it; none at once otherwise.
  std::optional<Held> tryAcquire();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool held_ = false;
};
// The one lock of the process. It guards a file on disk rather than an object's state: every
// writer in the process must share it, whichever object started the work, and only one Vantrel
// runs per user.
IntroLock& introLock();

fs::path introReadyPath(const Config& cfg);
// Beside the prepared intro: which intro file it was made from (path, size, modification time),
// and the prepared file's own size, time and facts as read once after it was encoded.
fs::path introSourcePath(const Config& cfg);
// Forgets the prepared intro, so that the next join prepares it again; for a changed intro
// setting. The record of its source goes at once; the video itself too, unless a run or a
// preparation is using it right now.
Result<void> dropPreparedIntro(const Config& cfg);
// Prepares the intro to match the newest downloaded VOD (the Settings pane's button).
Result<void> prepareIntro(const Context& ctx, const Config& cfg, const LogFunc& logf);
// Encodes the intro to match `ref` (or a VOD whose parameters are `refParams`); the caller holds
// introLock().
Result<void> prepareIntroFor(const Context& ctx, const Config& cfg, const fs::path& ref,
                             const LogFunc& logf);
Result<void> prepareIntroFor(const Context& ctx, const Config& cfg, const MediaParams& refParams,
                             const LogFunc& logf);
// Whether the prepared intro must be made again before joining it to `vodPath` (or to a VOD whose
// parameters are `vod`): it is missing, it was made from another intro file (or one since
// changed), or it does not match the VOD. The caller holds introLock().
Result<bool> introNeedsPrepare(const Context& ctx, const Config& cfg, const fs::path& vodPath);
Result<bool> introNeedsPrepare(const Context& ctx, const Config& cfg, const MediaParams& vod);
// The prepared intro's facts: those recorded when it was encoded while the file is still the one
// recorded (same size and time), else read from the file. The caller holds introLock().
Result<MediaFacts> preparedIntroFacts(const Context& ctx, const Config& cfg);

}  // namespace vantrel
