#include "tools/ytdlp.h"

#include <ctime>

#include "app/local_time.h"
#include "app/text.h"
#include "tools/tool_paths.h"

namespace vantrel {

std::chrono::year_month_day localToday() {
  return localTime(std::time(nullptr)).date();
}

bool OutdatedWarningGate::firstToday() {
  std::lock_guard lock(mu_);
  const auto today = today_();
  if (logged_ == today) {
    return false;
  }
  logged_ = today;
  return true;
}

void OutdatedWarningGate::setToday(Today today) {
  std::lock_guard lock(mu_);
  today_ = std::move(today);
}

OutdatedWarningGate& outdatedWarningGate() {
  static OutdatedWarningGate gate;
  return gate;
}

Command ytdlpCommand(const Context& ctx, const Config& cfg, const fs::path& managedBin,
                     std::vector<std::string> args, const LogFunc& logf, const std::string& task) {
  Command cmd = newCommand(ctx, resolveYtdlp(cfg, managedBin), std::move(args));
  cmd.silenceLimit = ctx.silenceLimit().value_or(ytdlpSilenceLimit);
  if (logf && !task.empty()) {
    // A big download may be converted for minutes without a word; the log says what is awaited.
    cmd.quietNotice = cmd.silenceLimit / 3;
    cmd.onQuiet = [logf,
                   line = fmt::format("still waiting for yt-dlp to {}: it has printed "
                                      "nothing for {}, and is stopped after {} without output",
                                      task, spokenDuration(cmd.quietNotice),
                                      spokenDuration(cmd.silenceLimit))] { logf(line); };
  }
  return cmd;
}

namespace {

bool isOutdatedWarning(std::string_view line) {
  line = trimSpace(line);
  return line.starts_with("WARNING:") &&
         (line.find("older than 90 days") != std::string_view::npos ||
          line.find("outdated version of yt-dlp") != std::string_view::npos);
}

}  // namespace

OutdatedWarningFilter::Verdict OutdatedWarningFilter::check(std::string_view line) {
  if (isOutdatedWarning(line)) {
    inWarning_ = gate_.firstToday() ? Verdict::log : Verdict::drop;
    return *inWarning_;
  }
  // yt-dlp indents the lines that go on with a warning.
  if (inWarning_ && (line.starts_with(' ') || line.starts_with('\t')) && !trimSpace(line).empty()) {
    return *inWarning_;
  }
  inWarning_.reset();
  return Verdict::other;
}

std::string OutdatedWarningFilter::apply(std::string_view output) {
  std::string out;
  for (const auto line : splitOn(output, '\n')) {
    if (check(line) != Verdict::drop) {
      out.append(line).push_back('\n');
    }
  }
  if (!out.empty()) {
    out.pop_back();  // the line break after the last piece, which has none
  }
  return out;
}

Error ytdlpFailure(std::string_view step, const Error& err) {
  if (is(err, errSilent)) {
    return wrapf(err, "yt-dlp stopped responding ({})", err);
  }
  return wrapf(err, "{}: {}", step, err);
}

}  // namespace vantrel
