#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/logger.h"
#include "youtube/upload_queue.h"
#include "youtube/upload_verdict.h"
#include "youtube/youtube_client.h"

namespace vantrel {

// The waits between the tries of one upload within one run.
struct RetryPolicy {
  // Before the second, third, ... try; the last one serves for any later try.
  std::vector<std::chrono::milliseconds> waits{std::chrono::seconds(2), std::chrono::seconds(8),
                                               std::chrono::seconds(30), std::chrono::minutes(2)};
  int maxTries = 5;
  double jitter = 0.2;  // each wait moves at random by up to this share of it, either way
};

// A session is not resumed once it is older than this; YouTube keeps them for about a week.
inline constexpr std::chrono::hours sessionLifetime{6 * 24};
// A publish time that has passed before the video went up moves to this long from now.
inline constexpr std::chrono::minutes publishAgain{10};
// Where an account may be verified, which custom thumbnails need.
inline constexpr std::string_view youTubeVerifyUrl = "https://www.youtube.com/verify";

// The account's daily upload quota is used up: nothing more uploads today.
extern const Error errUploadQuota;

enum class UploadOutcome { uploaded, dropped };

// The title an entry goes to YouTube with: its own under YouTube's rules, or the file's name when
// it has none (as an entry of an older version may).
std::string titleToSend(const UploadEntry& entry);
// When YouTube is to make the entry's video public, for a session opened `now`: none without a
// delay; its delay from now the first time; publishAgain from now once that time has passed.
WallClock::time_point publishTime(const UploadEntry& entry, WallClock::time_point now);

// Uploads queued entries with the resumable protocol: resumes a session that lives, opens a
// new one when there is none or it has expired, and retries what a second try may cure after
// growing waits. The entry in the queue is kept up to date at every step (the session before
// the first byte is sent), so a cancel, a quit or a crash leaves it ready to resume. Once the
// video is up, its thumbnail is set, when it has one: the entry stays in the queue with the
// video's id until then, so a later run sets the thumbnail and never sends the video again.
// An account that may not set thumbnails is told once what to do, and the thumbnail is given
// up. The log says what became of each upload.
// Threading: one job's thread; the queue locks itself.
class Uploader {
 public:
  Uploader(std::shared_ptr<UploadQueue> queue, std::unique_ptr<YouTubeClient> client, LogFunc logf,
           RetryPolicy policy = {});

  // Uploads one queued entry. Uploaded: on YouTube and out of the queue, or in it only while
  // its thumbnail waits for a later run. Dropped: its file is gone or changed, and it left the
  // queue. An error leaves the entry queued: the context's error, one that wraps
  // errUploadQuota, or why this entry stops for this run.
  Result<UploadOutcome> upload(const Context& ctx, const UploadEntry& entry);

 private:
  struct Step;
  enum class Part { video, thumbnail };
  // Tries the part again while a try may cure what went wrong.
  Result<UploadOutcome> tryPart(const Context& ctx, UploadEntry& entry, Part part);
  // The thumbnail of a video that is up; what keeps it from being set only delays it.
  Result<UploadOutcome> thumbnail(const Context& ctx, UploadEntry& entry);
  Step thumbnailAttempt(const Context& ctx, UploadEntry& entry, const std::string& access);
  // Out of the queue, with the line for the log.
  Result<UploadOutcome> thumbnailOver(UploadEntry& entry, const std::string& line);
  // Out of the queue, and its thumbnail's picture with it.
  void leaveQueue(const UploadEntry& entry);
  void schedule(UploadEntry& entry);
  std::optional<Result<UploadOutcome>> dropIfChanged(UploadEntry& entry);
  // An entry whose finish could not take it out of the queue is on record: it is not sent again.
  std::optional<Result<UploadOutcome>> dropIfRecorded(UploadEntry& entry);
  // Why no try can start, if a usable access token cannot be had.
  std::optional<Step> accessToken(const Context& ctx, std::string& access, bool refresh);
  // One try: resumes the entry's session or opens one, then sends the rest, each answer judged
  // by next().
  Step attempt(const Context& ctx, UploadEntry& entry, const std::string& access);
  Result<UploadAnswer> request(const Context& ctx, UploadStep step, UploadEntry& entry,
                               const std::string& access, int64_t offset);
  // The new session, on record before the first byte is sent; the error when it is not.
  std::optional<Error> keepSession(UploadEntry& entry, const std::string& location);
  // On record, once the answer names the video; out of the queue unless its thumbnail waits.
  Result<UploadOutcome> finish(const Context& ctx, UploadEntry& entry, const std::string& answer);
  Result<UploadOutcome> stop(UploadEntry& entry, const Error& err, Part part = Part::video);
  void remember(UploadEntry& entry, const Error& err);
  std::chrono::milliseconds waitBefore(int nextTry) const;
  void log(const std::string& line) const;

  std::shared_ptr<UploadQueue> queue_;
  std::unique_ptr<YouTubeClient> client_;
  LogFunc logf_;
  RetryPolicy policy_;
};

}  // namespace vantrel
