#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "app/logger.h"
#include "pipeline/job_observer.h"
#include "vods/bookkeeping.h"
#include "youtube/upload_queue.h"
#include "youtube/uploader.h"
#include "youtube/video_metadata.h"
#include "youtube/youtube_client.h"

namespace vantrel {

using YouTubeClientMaker = std::function<std::unique_ptr<YouTubeClient>(const Config&)>;

// The hand-off of finished videos to YouTube: the upload queue kept in the configuration folder,
// and the uploads of one job at a time, which stop for the job once the quota is used up or
// YouTube needs a new sign-in.
//
// Threading: size, marks, notes, setClients and setRetry from any thread; the rest on the
// running job's thread, one job at a time. `onChange` is called without a lock, on whichever
// thread changed the queue.
class UploadHandoff {
 public:
  UploadHandoff(const fs::path& configDir, const Bookkeeping& books, LogFunc logf,
                std::function<void()> onChange);

  // How many finished videos wait for their upload.
  size_t size() const;
  // Per VOD id: uploaded, or waiting in the queue; a VOD not named was not uploaded.
  std::map<std::string, UploadMark> marks() const;
  // As marks, with the title each VOD was, or will be, uploaded with.
  std::map<std::string, UploadNote> notes() const;
  std::vector<UploadEntry> entries() const;

  // How uploads reach YouTube.
  void setClients(YouTubeClientMaker maker);
  YouTubeClientMaker clients() const;
  // The waits between the tries of an upload.
  void setRetry(RetryPolicy retry);

  // A job begins: its uploads may go again.
  void beginJob();
  // A queue file that could not be read may be readable now; each job's log says when not.
  void readAgain();
  // Uploads what waits in the queue when uploads are on (or `always`); the first failure, the
  // quota or a needed sign-in stopping it early; a cancel ends it at once.
  Result<void> workQueue(const Context& ctx, const Config& cfg, JobObserver& observer,
                         bool always = false);
  // Puts the finished video `out` of `vodPath` in the queue with its title and description,
  // and the size and modification time of `measured`; the stage is uploading from here. The
  // chapters are placed in the video as `placement` says.
  Result<UploadEntry> queue(const Config& cfg, const fs::path& vodPath, const fs::path& out,
                            const fs::path& measured, JobObserver* observer,
                            const VideoPlacement& placement);
  // Takes `out` out of the queue again; a failure is only logged.
  void drop(const fs::path& out);
  // Uploads one queued video of a VOD. A used-up quota or a needed sign-in only delays the
  // upload: the video is delivered, and this succeeds.
  Result<void> upload(const Context& ctx, const Config& cfg, JobObserver& observer,
                      const UploadEntry& entry);

 private:
  // One queued upload, unless the quota or a needed sign-in stopped uploads for this job: an
  // error that wraps errUploadQuota or errSignInNeeded then.
  Result<void> uploadEntry(const Context& ctx, const Config& cfg, JobObserver& observer,
                           const UploadEntry& entry);
  VideoMetadata metadata(const Config& cfg, const fs::path& vodPath, const fs::path& out,
                         const VideoPlacement& placement) const;
  // The entry's thumbnail made from its video, before the video goes up; when it cannot be
  // made, the video goes up without one. Only the cancel fails it.
  Result<void> prepareThumbnail(const Context& ctx, const Config& cfg, UploadEntry& entry);

  const Bookkeeping& books_;
  const fs::path thumbnails_;  // the queue's JPEGs
  LogFunc logf_;
  std::shared_ptr<UploadQueue> queue_;
  mutable std::mutex mu_;  // guards the two below
  YouTubeClientMaker clients_;
  RetryPolicy retry_;
  // Set when YouTube answered that the quota is used up; the job's thread only.
  bool quotaUsed_ = false;
  // Why YouTube needs a new sign-in, once an upload of the job met it; the job's thread only.
  std::optional<Error> signIn_;
};

// What the window shows while a file uploads: its name and the title it gets on YouTube.
std::string uploadDetail(const fs::path& file, const std::string& title);

}  // namespace vantrel
