/*
 * Builds yt-dlp commands that are stopped after too long a silence, and turns what a run prints
 * into log decisions and errors. Two helpers take one run's output line by line or whole: one
 * decides whether the warning about an old copy is logged, the other keeps the lines that explain
 * a failure. The first asks a gate that runs can share, so a mutex guards the gate's day.
 */
#include "tools/ytdlp.h"

#include <QRegularExpression>
#include <QString>

#include <ctime>

#include "app/local_time.h"
#include "app/text.h"
#include "tools/tool_faults.h"
#include "tools/tool_paths.h"
#include "tools/ytdlp_version.h"

namespace vantrel {

std::chrono::year_month_day localToday() {
  return localTime(std::time(nullptr)).date();
}

bool OutdatedWarningGate::firstToday() {
  // Held over both the comparison and the store, so two threads asking at once cannot both get
  // true.
  std::lock_guard lock(mu_);
  const auto today = today_();
  if (logged_ == today) {
    return false;
  }
  logged_ = today;
  return true;
}

OutdatedWarningGate& outdatedWarningGate() {
  static OutdatedWarningGate gate;
  return gate;
}

Result<Command> ytdlpCommand(const Context& ctx, const Config& cfg, const fs::path& managedBin,
                             std::vector<std::string> args, const LogFunc& logf,
                             const std::string& task) {
  ASSIGN_OR_RETURN(auto program, findYtdlp(ctx, cfg, YtdlpPlaces::with(managedBin)));
  Command cmd = newCommand(ctx, std::move(program), std::move(args));
  cmd.silenceLimit = ctx.silenceLimit().value_or(ytdlpSilenceLimit);
  if (logf && !task.empty()) {
    // A big download may be converted for minutes without a word; the log says what is awaited.
    cmd.quietNotice = cmd.silenceLimit / 3;
    // Holds its own copies of the log function and the finished text, since it runs after this
    // call has returned. With the 15-minute limit the notice comes after 5 minutes.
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
    // Asked once per warning and remembered: the gate answers false to a second call that day, so
    // asking again for the indented lines would drop them after their first line was logged.
    inWarning_ = gate_.firstToday() ? Verdict::log : Verdict::drop;
    return *inWarning_;
  }
  // yt-dlp indents the lines that go on with a warning.
  if (inWarning_ && (line.starts_with(' ') || line.starts_with('\t')) && !trimSpace(line).empty()) {
    return *inWarning_;
  }
  // A blank or unindented line ends the warning, so an indented line after it counts as ordinary
  // output.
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

bool isYtdlpErrorLine(std::string_view line) {
  static const QRegularExpression errorLine(QStringLiteral("^\\s*(?:[\\w.-]+: )?error:"),
                                            QRegularExpression::CaseInsensitiveOption);
  return errorLine.match(QString::fromUtf8(line.data(), qsizetype(line.size()))).hasMatch();
}

namespace {

// yt-dlp's error lines kept for Details, and how much of each.
constexpr size_t maxErrorLines = 20;
constexpr size_t maxErrorLineBytes = 1000;
// The lines kept for Details when yt-dlp printed no error line.
constexpr size_t tailLines = 5;

std::string cutLine(std::string_view line) {
  if (line.size() <= maxErrorLineBytes) {
    return std::string(line);
  }
  size_t cut = maxErrorLineBytes;
  // UTF-8 continuation bytes have the top bits 10. If a three-byte character starts at byte 998,
  // bytes 1000 and 999 are continuations, so the cut moves back to 998 and the character is left
  // out whole.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
    --cut;  // between characters
  }
  return std::string(line.substr(0, cut)) + "...";
}

}  // namespace

YtdlpWords YtdlpWords::of(std::string_view output) {
  YtdlpWords words;
  for (const auto line : splitOn(output, '\n')) {
    words.keep(line);
  }
  return words;
}

void YtdlpWords::keep(std::string_view line) {
  // The first 20 error lines are kept, but the last five non-blank lines of whatever kind, so an
  // error line can be in both lists.
  if (isYtdlpErrorLine(line) && errors_.size() < maxErrorLines) {
    errors_.push_back(cutLine(line));
  }
  if (!trimSpace(line).empty()) {
    if (tail_.size() == tailLines) {
      tail_.erase(tail_.begin());
    }
    tail_.push_back(cutLine(line));
  }
}

Error YtdlpWords::failure(std::string_view step, const Error& err) const {
  std::string detail;
  for (const auto& line : errors_.empty() ? tail_ : errors_) {
    detail += "yt-dlp: " + line + "\n";
  }
  const Error failed = ytdlpFailure(step, err);
  // Faults are looked for only in the kept lines, after cutting; a phrase elsewhere in the output
  // sets none.
  return detail.empty() ? failed : withToolFault(failed.withLogDetail(detail), detail);
}

Error ytdlpFailure(std::string_view step, const Error& err) {
  if (is(err, errSilent)) {
    return wrapf(err, "yt-dlp stopped responding ({})", err);
  }
  return wrapf(err, "{}: {}", step, err);
}

}  // namespace vantrel
