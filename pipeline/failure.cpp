#include "pipeline/failure.h"
#include "pipeline/failure_internal.h"

#include <array>
#include <string_view>

#include "tools/process.h"
#include "tools/tool_faults.h"
#include "tools/ytdlp_version.h"
#include "youtube/uploader.h"

namespace vantrel {

namespace {

// The tool named at the start of a tool's error, such as "ffmpeg trim: exit status 1: ...".
std::string toolOf(const Error& err) {
  for (std::string_view tool : {"ffprobe", "ffmpeg", "yt-dlp"}) {
    if (err.text().starts_with(tool)) {
      return std::string(tool);
    }
  }
  return {};
}

// What went wrong, by the error's identity, and what to do; the first that matches wins.
struct Known {
  const Error* fault;
  std::string_view reason;  // "{}" is the tool
};
const std::array knownFailures{
    Known{&errDiskFull, "the disk is full; free some space and run again"},
    Known{&errAccessDenied, "Vantrel may not use a file or folder there; check its permissions"},
    Known{&errStartFailed, "{} is missing; reinstall Vantrel or set its path in Settings"},
    Known{&errUnreadableMedia, "{} could not read the file"},
    Known{&errFileMissing, "a file it needs is missing"},
    Known{&errNetworkDown, "Twitch could not be reached; check the internet connection"},
};

}  // namespace

bool needsSignIn(const Error& err) {
  return is(err, errSignInNeeded);
}

std::string plainReason(const Error& err) {
  if (is(err, errUploadQuota)) {
    return "the YouTube upload quota is used up for today; the upload waits for the next run";
  }
  if (needsSignIn(err)) {
    return "YouTube needs you to sign in again; press Connect YouTube in Settings";
  }
  if (is(err, errNoUsableYtdlp)) {
    return err.text();  // it says what is wrong and what comes next
  }
  std::string tool = toolOf(err);
  for (const Known& known : knownFailures) {
    if (is(err, *known.fault)) {
      return fmt::format(fmt::runtime(known.reason), tool.empty() ? "a tool" : tool);
    }
  }
  if (!tool.empty()) {
    return tool + " stopped with an error; Details shows what it said";
  }
  return err.text();
}

Failure describeFailure(Step step, const std::string& subject, const Error& err) {
  std::string what(stageOf(step).failing);
  if (!what.empty() && !subject.empty()) {
    what += " " + subject;
  }
  Failure out;
  out.headline = what.empty() ? "The run failed" : what + " failed";
  out.reason = plainReason(err);
  out.summary = out.headline + ": " + out.reason;
  out.details = err.text();
  if (const std::string log = err.logDetail(); !log.empty()) {
    out.details += "\n\n" + log;
  }
  return out;
}

}  // namespace vantrel
