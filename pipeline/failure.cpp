/*
 * Turns an error from a job into words a user can act on. describeFailure() builds a headline from
 * the step and its subject, takes the reason from plainReason(), and keeps the error's text and
 * log as details. plainReason() tries the quota, sign-in and yt-dlp errors first, then a table of
 * phrases that tools print, then the tool's name, and last the error's own text. Nothing here
 * keeps state between calls.
 */
#include "pipeline/failure.h"
#include "pipeline/failure_internal.h"

#include <array>
#include <string_view>

#include "tools/ytdlp_version.h"
#include "youtube/uploader.h"

namespace vantrel {

namespace {

bool says(const Error& err, std::string_view words) {
  return err.text().find(words) != std::string::npos ||
         err.logDetail().find(words) != std::string::npos;
}

// The tool named at the start of a tool's error, such as "ffmpeg trim: exit status 1: ...".
std::string toolOf(const Error& err) {
  for (std::string_view tool : {"ffprobe", "ffmpeg", "yt-dlp"}) {
    if (err.text().starts_with(tool)) {
      return std::string(tool);
    }
  }
  return {};
}

// What the step called, with the tool's words that tell it, known by what the tools print.
struct Known {
  std::string_view words;
  std::string_view reason;  // "{}" is the tool
};
// Searched from the top and the first match wins, so of two phrases in one output the upper row
// decides. A reason is used as a format string: a literal brace in it must be doubled, while a row
// without "{}" ignores the tool.
constexpr std::array knownFailures{
    Known{"No space left on device", "the disk is full; free some space and run again"},
    Known{"Permission denied", "Vantrel may not use a file or folder there; check its permissions"},
    Known{"executable file not found",
          "{} is missing; reinstall Vantrel or set its path in Settings"},
    Known{"moov atom not found", "{} could not read the file"},
    Known{"Invalid data found when processing input", "{} could not read the file"},
    Known{"could not find codec parameters", "{} could not read the file"},
    Known{"No such file or directory", "a file it needs is missing"},
    Known{"Unable to download", "Twitch could not be reached; check the internet connection"},
    Known{"Temporary failure in name resolution",
          "Twitch could not be reached; check the internet connection"},
};

}  // namespace

std::string stepText(Step step) {
  switch (step) {
    case Step::none:
      return {};
    case Step::cataloging:
      return "cataloging the channel";
    case Step::downloading:
      return "downloading";
    case Step::scanning:
      return "scanning for the stream start";
    case Step::approving:
      return "waiting for your approval";
    case Step::cutting:
      return "cutting";
    case Step::addingIntro:
      return "adding the intro";
    case Step::checking:
      return "checking";
    case Step::uploading:
      return "uploading";
  }
  return {};
}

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
    if (says(err, known.words)) {
      // An error that does not start with a tool's name can still match a row: "moov atom not
      // found" then reads "a tool could not read the file".
      return fmt::format(fmt::runtime(known.reason), tool.empty() ? "a tool" : tool);
    }
  }
  if (!tool.empty()) {
    return tool + " stopped with an error; Details shows what it said";
  }
  return err.text();
}

Failure describeFailure(Step step, const std::string& subject, const Error& err) {
  // Indexed by Step, so its order must follow the enum: approving is 4 and gives "Cutting", as
  // does cutting, 5. A step added without an entry here makes at() throw.
  static constexpr std::array<std::string_view, 9> doing{
      "",        "Cataloging",          "Downloading", "Scanning", "Cutting",
      "Cutting", "Adding the intro to", "Checking",    "Uploading"};
  std::string what(doing.at(static_cast<size_t>(step)));
  // Without a subject the verb stands alone, as in "Uploading failed"; Step::none drops the
  // subject and gives "The run failed".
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
