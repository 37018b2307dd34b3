#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/fs.h"
#include "youtube/token_file.h"

namespace vantrel {

// One file offered for deletion.
struct Candidate {
  std::string Path;
  int64_t Size = 0;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Work files and finished videos older than the kept days, sorted by path; never a video
// whose YouTube upload is waiting.
Result<std::vector<Candidate>> CleanupCandidates(const Config& cfg, WallClock::time_point now);
Result<std::vector<Candidate>> workFileCandidates(const Config& cfg);
Result<std::vector<Candidate>> oldOutputCandidates(const Config& cfg, WallClock::time_point now);
// Removes every listed file but those whose YouTube upload is waiting; the first error, if any.
Result<void> DeleteCandidates(const std::vector<Candidate>& list);
int64_t TotalSize(const std::vector<Candidate>& list);
std::string formatSize(int64_t bytes);

}  // namespace vantrel
