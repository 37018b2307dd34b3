/*
 * Lists the files that may be deleted, deletes a given list, and clears leftover temporary files.
 * cleanupCandidates gathers work files and aged outputs, drops those the upload queue still needs
 * and sorts the rest; deleteCandidates asks the queue again before it removes anything.
 * removeStaleTemporaries works apart from these: it goes by the names of temporaries and consults
 * the intro lock instead of the queue.
 */
#include "pipeline/cleanup.h"

#include <algorithm>
#include <ctime>
#include <iterator>

#include "app/local_time.h"
#include "media/intro.h"
#include "vods/download.h"
#include "youtube/upload_queue.h"

namespace vantrel {

namespace {

// The comparison of the text comes first because equivalent fails for files that do not exist;
// equivalent in turn finds the same file behind a link or another spelling.
bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return a.lexically_normal() == b.lexically_normal() || fs::equivalent(a, b, ec);
}

// A finished video whose YouTube upload waits is never deleted: the queue needs it.
bool uploadPending(const fs::path& file, const std::vector<fs::path>& pending) {
  return std::any_of(pending.begin(), pending.end(),
                     [&](const fs::path& p) { return samePath(file, p); });
}

// Walks the tree with a list of folders still to visit instead of recursion. Trouble with the work
// folder itself fails the call, while a subfolder or file that cannot be read is logged and left
// out.
Result<std::vector<Candidate>> workFileCandidates(const Config& cfg, const LogFunc& logf) {
  const fs::path root = pathFromUtf8(cfg.workDir);
  const std::string introSource = pathToUtf8(introSourcePath(cfg).filename());
  // The VODs still waiting for room would never be taken up again without it.
  const std::string waitingList = pathToUtf8(waitingListPath(cfg).filename());
  auto skip = [&](const fs::path& p, std::error_code ec) {
    if (logf) {
      logf(fmt::format("cleanup: {}", osError("not listing", p, ec)));
    }
  };
  std::vector<Candidate> out;
  std::vector<fs::path> folders = {root};
  while (!folders.empty()) {
    const fs::path dir = folders.back();
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec && dir == root) {
      return Unexpected(osError("open", root, ec));
    }
    // On an error increment turns the iterator into the end iterator, so ec alone tells a broken
    // listing from a finished one. A folder that could not be opened skips the loop and is
    // reported below it.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code statErr;
      const fs::file_status st = it->status(statErr);  // through a link
      if (statErr) {
        skip(it->path(), statErr);
        continue;
      }
      if (fs::is_directory(st)) {
        // Links into folders are not followed: a link may loop, or lead out of the work folder.
        if (!fs::is_symlink(it->symlink_status(statErr)) && !statErr) {
          folders.push_back(it->path());
        }
        continue;
      }
      const std::string name = pathToUtf8(it->path().filename());
      // Compared by name alone, so a file with one of these names is spared in subfolders too.
      if (name == "archive.txt" || name == "intro_ready.mp4" || name == introSource ||
          name == waitingList) {
        continue;
      }
      const auto size = it->file_size(statErr);
      if (statErr) {
        skip(it->path(), statErr);
        continue;
      }
      out.push_back({pathToUtf8(it->path()), static_cast<int64_t>(size)});
    }
    if (ec && dir == root) {
      return Unexpected(osError("walk", root, ec));
    }
    if (ec) {
      skip(dir, ec);
    }
  }
  return out;
}

Result<std::vector<Candidate>> oldOutputCandidates(const Config& cfg, WallClock::time_point now) {
  std::vector<Candidate> out;
  // No output folder, or a limit of 0 days or less, means finished videos are kept for good.
  if (cfg.outputDir.empty() || cfg.keepFinalDays <= 0) {
    return out;
  }
  const fs::path dir = pathFromUtf8(cfg.outputDir);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return Unexpected(osError("open", dir, ec));
  }
  // The same time of day, KeepFinalDays calendar days back.
  const std::time_t t = WallClock::to_time_t(now);
  std::tm local = localTime(t).fields;
  // mktime brings an out-of-range day back into the calendar: 7 days before 3 March is day -4,
  // which becomes 24 February in a year without a leap day. The cap keeps the cast and the
  // subtraction within an int.
  local.tm_mday -= static_cast<int>(std::min<int64_t>(cfg.keepFinalDays, 1'000'000));
  // Lets mktime work out whether summer time applied on the earlier date; today's flag would shift
  // the cutoff by an hour across a clock change.
  local.tm_isdst = -1;
  // time_t holds whole seconds, so the last term adds back the fraction of `now` that it lost.
  const auto cutoff =
      WallClock::from_time_t(std::mktime(&local)) + (now - WallClock::from_time_t(t));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code statErr;
    if (it->is_directory(statErr)) {
      continue;
    }
    const std::string name = pathToUtf8(it->path().filename());
    if (!name.ends_with(".mp4")) {
      continue;
    }
    const auto modified = fs::last_write_time(it->path(), statErr);
    const auto size = fs::file_size(it->path(), statErr);
    if (statErr) {
      continue;
    }
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is compared.
    const auto modifiedWall = std::chrono::file_clock::to_sys(modified);
    // A file modified exactly at the cutoff is kept.
    if (modifiedWall < cutoff) {
      out.push_back({pathToUtf8(dir / it->path().filename()), static_cast<int64_t>(size)});
    }
  }
  if (ec) {
    return Unexpected(osError("readdir", dir, ec));
  }
  return out;
}

}  // namespace

Result<std::vector<Candidate>> cleanupCandidates(const Config& cfg, const fs::path& uploadQueue,
                                                 WallClock::time_point now, const LogFunc& logf) {
  if (cfg.workDir.empty()) {
    return Unexpected(Error("work folder is not set"));
  }
  auto work = workFileCandidates(cfg, logf);
  if (!work) {
    return work;
  }
  auto old = oldOutputCandidates(cfg, now);
  if (!old) {
    return old;
  }
  work->insert(work->end(), old->begin(), old->end());
  // An unreadable queue fails the whole listing, since waiting uploads could no longer be told
  // from files that may go.
  ASSIGN_OR_RETURN(auto pending, pendingUploadFiles(uploadQueue));
  std::erase_if(*work,
                [&](const Candidate& c) { return uploadPending(pathFromUtf8(c.path), pending); });
  // Directory iteration has no defined order; sorting gives the list a repeatable one.
  std::sort(work->begin(), work->end(),
            [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
  return work;
}

// Goes on after a failure, so one bad file does not keep the others, and returns only the first
// error.
Result<void> deleteCandidates(const std::vector<Candidate>& list, const fs::path& uploadQueue) {
  std::optional<Error> first;
  // The queue may have taken a listed file since the listing.
  const auto pending = pendingUploadFiles(uploadQueue);
  for (const auto& c : list) {
    // When the queue cannot be read, nothing at all is deleted and its error is the one returned.
    if (!pending || uploadPending(pathFromUtf8(c.path), *pending)) {
      if (!first) {
        first = pending ? errorf("{} was not deleted: its YouTube upload is waiting", c.path)
                        : pending.error();
      }
      continue;
    }
    std::error_code ec;
    // The removal stands before the test of `first`, so it is tried even once an error is
    // recorded. A false result without ec means the file was already gone, which is reported as a
    // missing file.
    if (!fs::remove(pathFromUtf8(c.path), ec) && !first) {
      first = ec ? osError("remove", pathFromUtf8(c.path), ec)
                 : osError("remove", pathFromUtf8(c.path),
                           std::make_error_code(std::errc::no_such_file_or_directory));
    }
  }
  if (first) {
    return Unexpected(*first);
  }
  return {};
}

void removeStaleTemporaries(const Config& cfg, const LogFunc& logf) {
  // A preparation started by hand may be writing the intro's temporaries right now.
  const auto introHeld = introLock().tryAcquire();
  const std::string introFiles[] = {pathToUtf8(introReadyPath(cfg).filename()),
                                    pathToUtf8(introSourcePath(cfg).filename())};
  std::vector<std::string> folders = {cfg.workDir};
  // Keeps one folder serving both purposes from being scanned twice, which would list its files
  // twice.
  if (cfg.outputDir != cfg.workDir) {
    folders.push_back(cfg.outputDir);
  }
  // Collected first and removed afterwards, because it is unspecified whether a running directory
  // iteration notices removals.
  std::vector<fs::path> stale;
  for (const std::string& folder : folders) {
    if (folder.empty()) {
      continue;
    }
    std::error_code ec;
    for (fs::directory_iterator it(pathFromUtf8(folder), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const auto target = temporaryTarget(pathToUtf8(it->path().filename()));
      if (!target || (!introHeld && std::find(std::begin(introFiles), std::end(introFiles),
                                              *target) != std::end(introFiles))) {
        continue;
      }
      std::error_code statErr;
      // symlink_status looks at the entry itself, so a link that bears a temporary's name is not
      // removed.
      if (fs::is_regular_file(it->symlink_status(statErr)) && !statErr) {
        stale.push_back(it->path());
      }
    }
  }
  int64_t count = 0;
  uintmax_t bytes = 0;
  for (const fs::path& p : stale) {
    std::error_code ec;
    // Has to be read before the removal. On failure it is the largest uintmax_t, which is counted
    // as 0 below so that it does not spoil the sum.
    const auto size = fs::file_size(p, ec);
    if (fs::remove(p, ec)) {
      ++count;
      bytes += size == static_cast<uintmax_t>(-1) ? 0 : size;
    } else if (ec && logf) {
      logf(fmt::format("could not remove a stale temporary file: {}", osError("remove", p, ec)));
    }
  }
  if (count > 0 && logf) {
    logf(fmt::format("removed {} stale temporary file(s) ({:.1f} MB)", count,
                     static_cast<double>(bytes) / (1 << 20)));
  }
}

int64_t totalSize(const std::vector<Candidate>& list) {
  int64_t total = 0;
  for (const auto& c : list) {
    total += c.size;
  }
  return total;
}

std::string formatSize(int64_t bytes) {
  if (bytes < 1024) {
    return fmt::format("{} B", bytes);
  }
  int64_t divisor = 1024;
  int extra = 0;
  // For 5242880 bytes q starts at 5120, one round makes the divisor 1048576 and q 5, and the
  // result is "5.0 MB"; 1536 needs no round and gives "1.5 KB". The limit on `extra` keeps the
  // index inside the six unit letters.
  for (int64_t q = bytes / 1024; q >= 1024 && extra < 5; q /= 1024) {
    divisor *= 1024;
    ++extra;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(bytes) / static_cast<double>(divisor),
                     "KMGTPE"[extra]);
}

}  // namespace vantrel
