#include "pipeline/cleanup.h"

#include <algorithm>
#include <ctime>

#include "youtube/upload_queue.h"

namespace vantrel {

namespace {

bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return a.lexically_normal() == b.lexically_normal() || fs::equivalent(a, b, ec);
}

// A finished video whose YouTube upload waits is never deleted: the queue needs it.
bool uploadPending(const fs::path& file, const std::vector<fs::path>& pending) {
  return std::any_of(pending.begin(), pending.end(),
                     [&](const fs::path& p) { return samePath(file, p); });
}

}  // namespace

Result<std::vector<Candidate>> workFileCandidates(const Config& cfg) {
  std::vector<Candidate> out;
  std::error_code ec;
  const fs::path root = pathFromUtf8(cfg.WorkDir);
  fs::recursive_directory_iterator it(root, ec);
  if (ec) {
    return Unexpected(osError("open", root, ec));
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory()) {
      continue;
    }
    const std::string name = pathToUtf8(it->path().filename());
    if (name == "archive.txt" || name == "intro_ready.mp4") {
      continue;
    }
    const auto size = fs::file_size(it->path(), ec);
    if (ec) {
      return Unexpected(osError("stat", it->path(), ec));
    }
    out.push_back({pathToUtf8(it->path()), static_cast<int64_t>(size)});
  }
  if (ec) {
    return Unexpected(osError("walk", root, ec));
  }
  return out;
}

Result<std::vector<Candidate>> oldOutputCandidates(const Config& cfg, WallClock::time_point now) {
  std::vector<Candidate> out;
  if (cfg.OutputDir.empty() || cfg.KeepFinalDays <= 0) {
    return out;
  }
  const fs::path dir = pathFromUtf8(cfg.OutputDir);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return Unexpected(osError("open", dir, ec));
  }
  // The same time of day, KeepFinalDays calendar days back.
  const std::time_t t = WallClock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  local.tm_mday -= static_cast<int>(std::min<int64_t>(cfg.KeepFinalDays, 1'000'000));
  local.tm_isdst = -1;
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
    const auto modifiedWall = std::chrono::file_clock::to_sys(modified);
    if (modifiedWall < cutoff) {
      out.push_back({pathToUtf8(dir / it->path().filename()), static_cast<int64_t>(size)});
    }
  }
  if (ec) {
    return Unexpected(osError("readdir", dir, ec));
  }
  return out;
}

Result<std::vector<Candidate>> CleanupCandidates(const Config& cfg, WallClock::time_point now) {
  if (cfg.WorkDir.empty()) {
    return Unexpected(Error("work folder is not set"));
  }
  auto work = workFileCandidates(cfg);
  if (!work) {
    return work;
  }
  auto old = oldOutputCandidates(cfg, now);
  if (!old) {
    return old;
  }
  work->insert(work->end(), old->begin(), old->end());
  auto pending = pendingUploadFiles(uploadQueuePath());
  if (!pending) {
    return Unexpected(pending.error());
  }
  std::erase_if(*work,
                [&](const Candidate& c) { return uploadPending(pathFromUtf8(c.Path), *pending); });
  std::sort(work->begin(), work->end(),
            [](const Candidate& a, const Candidate& b) { return a.Path < b.Path; });
  return work;
}

Result<void> DeleteCandidates(const std::vector<Candidate>& list) {
  std::optional<Error> first;
  // The queue may have taken a listed file since the listing.
  const auto pending = pendingUploadFiles(uploadQueuePath());
  for (const auto& c : list) {
    if (!pending || uploadPending(pathFromUtf8(c.Path), *pending)) {
      if (!first) {
        first = pending ? errorf("{} was not deleted: its YouTube upload is waiting", c.Path)
                        : pending.error();
      }
      continue;
    }
    std::error_code ec;
    if (!fs::remove(pathFromUtf8(c.Path), ec) && !first) {
      first = ec ? osError("remove", pathFromUtf8(c.Path), ec)
                 : osError("remove", pathFromUtf8(c.Path),
                           std::make_error_code(std::errc::no_such_file_or_directory));
    }
  }
  if (first) {
    return Unexpected(*first);
  }
  return {};
}

int64_t TotalSize(const std::vector<Candidate>& list) {
  int64_t total = 0;
  for (const auto& c : list) {
    total += c.Size;
  }
  return total;
}

std::string formatSize(int64_t bytes) {
  if (bytes < 1024) {
    return fmt::format("{} B", bytes);
  }
  int64_t divisor = 1024;
  int extra = 0;
  for (int64_t q = bytes / 1024; q >= 1024 && extra < 5; q /= 1024) {
    divisor *= 1024;
    ++extra;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(bytes) / static_cast<double>(divisor),
                     "KMGTPE"[extra]);
}

}  // namespace vantrel
