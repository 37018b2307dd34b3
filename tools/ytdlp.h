#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/error.h"
#include "app/logger.h"
#include "tools/process.h"

namespace vantrel {

namespace testing {
struct OutdatedWarningGatePeer;
}

// How long yt-dlp may print nothing before it counts as hung. A download reports its progress
// every second, however slow, so only a yt-dlp that stopped working stays silent this long.
inline constexpr std::chrono::minutes ytdlpSilenceLimit{15};

// A yt-dlp command (findYtdlp, with the managed bin folder `managedBin`) that is ended with
// its children once it has printed nothing for the context's silence limit, ytdlpSilenceLimit
// when it sets none. With `logf`, a yt-dlp that has printed nothing for a third of that limit
// gets one line in the log: "still waiting for yt-dlp to <task>: ...". errNoUsableYtdlp when
// there is no yt-dlp to run.
Result<Command> ytdlpCommand(const Context& ctx, const Config& cfg, const fs::path& managedBin,
                             std::vector<std::string> args, const LogFunc& logf = {},
                             const std::string& task = {});

// A line in which yt-dlp reports an error, in whatever case: its own "ERROR: ..." and the
// option parser's "yt-dlp: error: ...".
bool isYtdlpErrorLine(std::string_view line);

// What a yt-dlp run printed that explains its failure: its error lines and its last lines,
// within limits.
// Threading: one run's, used by the thread that reads its output.
class YtdlpWords {
 public:
  // The words of a run whose whole output was collected as `output`.
  static YtdlpWords of(std::string_view output);
  void keep(std::string_view line);
  const std::vector<std::string>& errors() const { return errors_; }
  // ytdlpFailure of `step`, carrying for Details yt-dlp's error lines, or its last lines when it
  // printed none.
  Error failure(std::string_view step, const Error& err) const;

 private:
  std::vector<std::string> errors_;
  std::vector<std::string> tail_;
};

// The local calendar day now.
std::chrono::year_month_day localToday();

// Remembers the day yt-dlp's warning that the copy is old was last logged: an old yt-dlp prints
// it on every call, and the log takes it once a day.
// Threading: any thread may use it.
class OutdatedWarningGate {
 public:
  using Today = std::function<std::chrono::year_month_day()>;
  explicit OutdatedWarningGate(Today today = localToday) : today_(std::move(today)) {}
  // True the first time it is asked on a day, and from then on false until the next day.
  bool firstToday();

 private:
  friend struct testing::OutdatedWarningGatePeer;  // sets the day
  std::mutex mu_;
  Today today_;
  std::optional<std::chrono::year_month_day> logged_;
};
// The program's one.
OutdatedWarningGate& outdatedWarningGate();

// Reads one yt-dlp run's output for the warning that the copy is old: its first line and the
// indented lines that go on with it are logged the first time on a day, and dropped after.
// Threading: one run's, used by the thread that reads its output.
class OutdatedWarningFilter {
 public:
  enum class Verdict { other, log, drop };
  explicit OutdatedWarningFilter(OutdatedWarningGate& gate = outdatedWarningGate()) : gate_(gate) {}
  Verdict check(std::string_view line);
  // The output without the warning when it is to be dropped.
  std::string apply(std::string_view output);

 private:
  OutdatedWarningGate& gate_;
  std::optional<Verdict> inWarning_;  // the verdict of the warning whose lines go on
};

// "yt-dlp stopped responding (no output for 15 minutes)" for a yt-dlp that was ended as hung,
// otherwise "<step>: <error>"; the error stays testable inside.
Error ytdlpFailure(std::string_view step, const Error& err);

}  // namespace vantrel
