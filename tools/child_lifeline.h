#pragma once

#include <cstdint>

#ifdef _WIN32
#include <QProcess>

#include <windows.h>

#include <vector>
#endif

namespace vantrel {

// Ties every child process tree to this program's life, so that nothing it started runs on
// after it ends, also by kill -9 or a crash (a yt-dlp that survived would download again what
// the next start delivers).
//
// Unix: the child leads its own process group, which holds everything it starts (yt-dlp's
// ffmpeg too). PR_SET_PDEATHSIG (Linux only) reaches just that direct child, and nothing inside
// a killed program can act, so a small watcher process, forked once, holds one end of a socket
// pair whose other end only this program holds. When the program ends in any way that end
// closes and the watcher kills every group still registered, then exits. The child registers
// its group itself before exec, so no grandchild starts untied; the group is forgotten as soon
// as its leader has ended. What is left is a window of microseconds in which that number could
// be taken by an unrelated new group leader just as the program dies. On macOS, without
// PR_SET_PDEATHSIG, the watcher is the only tie: killed together with the program (for
// example by a kill of the watcher first), it leaves the children running.
//
// Windows: every child starts inside a job object of its own with kill-on-close, held open by
// this program alone; the system closes it when the program ends, which ends every process in
// it, grandchildren included. Ending the job ends the whole tree at once. Once the run is over,
// the job lets go of whatever the child left running, as the group is forgotten on Unix.
//
// Threading: any thread may start children; the child side runs between fork and exec and uses
// only async-signal-safe calls.
#ifdef _WIN32

// The job of one child: apply() from the create-process modifier; must outlive the process.
class ChildJob {
 public:
  ChildJob() = default;
  ~ChildJob();
  ChildJob(const ChildJob&) = delete;
  ChildJob& operator=(const ChildJob&) = delete;
  void apply(QProcess::CreateProcessArguments* args);
  // Ends every process in the job with `exitCode`; false when the child is not in one.
  bool terminate(unsigned exitCode);

 private:
  std::vector<char> attributes_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  HANDLE job_ = nullptr;
  STARTUPINFOEXW info_{};
};

#else

// What the child needs to know, taken in the parent before the start (which starts the watcher
// on first use).
struct ChildTie {
  std::int32_t parent = 0;  // this program's process id
  int watcher = -1;         // where the child registers its group; -1 without a watcher

  static ChildTie prepare();
  // In the child, before exec: default signal mask and handlers, a process group of its own
  // that the watcher knows before the tool runs, and death with the parent.
  void inChild() const noexcept;
};

// The child has ended (or never started): its group is not the watcher's business any more.
void forgetChildGroup(std::int64_t pgid);

#endif

}  // namespace vantrel
