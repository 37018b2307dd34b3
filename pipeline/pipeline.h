#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/config_store.h"
#include "app/context.h"
#include "app/disk_space.h"
#include "app/fs.h"
#include "app/logger.h"
#include "vods/download.h"
#include "youtube/youtube_client.h"

namespace vantrel {

enum class State {
  StateIdle = 0,
  StateCataloging,
  StateDownloading,
  StateDetecting,
  StateAwaitingApproval,
  StateSplicing,
  StateVerifying,
  StateUploading,
  StateError,
};
using enum State;

std::string String(State state);

// The cut that waits for the user's approval.
struct PendingCut {
  std::string VodPath;
  double Cut = 0;
  std::string Preview;  // empty when no preview could be made
  friend bool operator==(const PendingCut&, const PendingCut&) = default;
};

inline constexpr double verifyTolerance = 3.0;

// The processing engine: one job at a time, its state for the window, cancelling, approvals.
class Pipeline {
 public:
  Pipeline(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger);

  void SetToolsReady(std::shared_ptr<Signal> ready);
  void SetOnChange(std::function<void()> callback);
  std::pair<State, std::string> Status() const;
  bool Running() const;
  std::optional<PendingCut> Pending() const;

  // Downloads and processes every new VOD; blocks until the job has ended.
  Result<void> Run(const Context& ctx);
  // Downloads and processes the newest VOD, handled before or not.
  Result<void> RunLatest(const Context& ctx);
  // Records the channel's existing VODs as handled.
  Result<void> Catalog(const Context& ctx);
  void Cancel();
  // Hands a time to a job that waits for approval; false when none waits.
  bool Approve(double seconds);
  Result<void> RegeneratePreview(const Context& ctx, double seconds);
  // True once no job runs; false when one still runs after `limit`.
  bool WaitIdle(std::chrono::milliseconds limit);

  // How uploads reach YouTube; tests point it at a loopback server.
  std::function<std::unique_ptr<YouTubeClient>(const Config&)> newYouTubeClient = NewYouTubeClient;
  // How much room the work and output folders have; tests set the numbers. Threading: set it
  // before any job; a job calls it from its own task and from the task reading yt-dlp's output.
  FreeSpace freeSpace = systemFreeSpace;

  // Processing of one VOD, public for the benchmark and tests.
  Result<void> processOne(const Context& ctx, const Config& cfg, const fs::path& vodPath);

 private:
  void setState(State state, const std::string& detail);
  void progress(const std::string& detail);
  std::optional<Context> begin(const Context& parent);
  void end();
  Result<void> settle(const Context& job, Result<void> result);
  void setError(const Context& job, const Error& err);
  Result<void> waitTools(const Context& ctx);
  Result<Config> validConfig();
  Result<void> run(const Context& ctx);
  Result<void> runLatest(const Context& ctx);
  Result<void> catalog(const Context& ctx, const Config& cfg);
  Result<Downloads> download(const Context& ctx, const Config& cfg);
  Result<void> processAll(const Context& ctx, const Config& cfg,
                          const std::vector<fs::path>& files);
  Result<void> runJob(const Context& ctx, Result<void> (Pipeline::*job)(const Context&));

  Result<double> resolveCut(const Context& ctx, const Config& cfg, const fs::path& vodPath);
  Result<double> waitForApproval(const Context& ctx, const PendingCut& pending);
  Result<fs::path> splice(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                          double cut);
  // Refuses a VOD the output folder has no room for; in dev mode such a VOD is remembered for a
  // later run.
  Result<void> roomForOutput(const Config& cfg, const fs::path& vodPath);
  void markWaiting(const Config& cfg, const fs::path& vodPath, bool waiting);
  Result<void> trimAndConcat(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                             double cut, const fs::path& out);
  Result<void> joinInOnePass(const Context& ctx, const Config& cfg, const fs::path& intro,
                             const fs::path& vodPath, double cut, const fs::path& out);
  Result<void> trimThenConcat(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                              double cut, const fs::path& out);
  Result<double> introLength(const Context& ctx, const Config& cfg, const fs::path& intro);
  Result<void> concatOnly(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                          const fs::path& out);
  Result<void> trimOnly(const Context& ctx, const Config& cfg, const fs::path& vodPath, double cut,
                        const fs::path& out);
  Result<void> deliverRaw(const fs::path& vodPath, const fs::path& out);
  Result<fs::path> readyIntro(const Context& ctx, const Config& cfg, const fs::path& reference);
  Result<void> verify(const Context& ctx, const Config& cfg, const fs::path& intro,
                      const fs::path& trimmed, const fs::path& out);
  void removeIntermediates(const Config& cfg, const fs::path& vodPath);
  Result<void> upload(const Context& ctx, const Config& cfg, const fs::path& out);

  std::shared_ptr<ConfigStore> store;
  std::shared_ptr<Logger> logger;
  LogFunc logf;

  mutable std::mutex mu;
  State state = StateIdle;
  std::string detail;
  bool running = false;
  CancelFunc cancel;
  std::optional<PendingCut> pending;
  std::function<void()> onChange;
  std::shared_ptr<Signal> toolsReady;

  // The prepared intro's length, measured once for each version of the file. Threading: only
  // the running job touches it, and jobs follow one another through `mu`.
  struct MeasuredFile {
    fs::path path;
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    double length = 0;
  };
  std::optional<MeasuredFile> measuredIntro;

  // The approval hand-off: a value passes only while a job waits for it.
  std::mutex approveMu;
  std::condition_variable_any approveCv;
  bool approvalWaiting = false;
  std::optional<double> approved;
};

// The finished video's path: the VOD's name with ".mp4", in the output folder.
fs::path outputPath(const Config& cfg, const fs::path& vodPath);
// Renames, or copies and removes the source when a rename cannot be done.
Result<void> moveFile(const fs::path& src, const fs::path& dst);
// Copies into a new file (0600); a failed copy leaves no destination and keeps the source.
Result<void> copyFile(const fs::path& src, const fs::path& dst);

// A duration as "10s", "1.5s" or "200ms".
std::string formatDuration(std::chrono::milliseconds d);

}  // namespace vantrel
