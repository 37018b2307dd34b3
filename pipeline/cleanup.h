#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/fs.h"
#include "app/logger.h"
#include "youtube/token_file.h"

namespace vantrel {

// One file offered for deletion.
struct Candidate {
  std::string path;
  int64_t size = 0;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Work files and finished videos older than the kept days, sorted by path; never a video whose
// YouTube upload is waiting in the queue file `uploadQueue`. What cannot be examined below the work
// folder (a link that loops, a folder that cannot be read) is logged and left out.
Result<std::vector<Candidate>> cleanupCandidates(const Config& cfg, const fs::path& uploadQueue,
                                                 WallClock::time_point now, const LogFunc& logf);
// Removes every listed file but those whose YouTube upload is waiting in the queue file
// `uploadQueue`; the first error, if any.
Result<void> deleteCandidates(const std::vector<Candidate>& list, const fs::path& uploadQueue);
int64_t totalSize(const std::vector<Candidate>& list);
std::string formatSize(int64_t bytes);

// Removes the temporaries of Vantrel's own naming (temporaryTarget) from the work and output
// folders and logs "removed N stale temporary file(s) (X MB)". A run calls it as it starts: only
// one Vantrel runs per user and only one run at a time, so none of them is being written, except
// the prepared intro's while a preparation started by hand holds its lock; those stay.
void removeStaleTemporaries(const Config& cfg, const LogFunc& logf);

}  // namespace vantrel
