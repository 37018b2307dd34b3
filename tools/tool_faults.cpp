/*
 * Attaches a fault that callers can test for to an error, by scanning a table of phrases from the
 * top and stopping at the first one found in what a tool printed.
 */
#include "tools/tool_faults.h"

#include <array>

namespace vantrel {

const Error errDiskFull("the disk is full");
const Error errAccessDenied("access denied");
const Error errUnreadableMedia("the file cannot be read as a video");
const Error errFileMissing("a file is missing");
const Error errNetworkDown("the network could not be reached");

namespace {

// The words ffmpeg and yt-dlp print for each fault, the first that matches winning.
struct Words {
  std::string_view words;
  const Error* fault;
};
// The table's order decides, not the order in the output: text holding both "Permission denied"
// and "No such file or directory" gives errAccessDenied wherever each stands.
const std::array knownWords{
    Words{"No space left on device", &errDiskFull},
    Words{"Permission denied", &errAccessDenied},
    Words{"moov atom not found", &errUnreadableMedia},
    Words{"Invalid data found when processing input", &errUnreadableMedia},
    Words{"could not find codec parameters", &errUnreadableMedia},
    Words{"No such file or directory", &errFileMissing},
    Words{"Unable to download", &errNetworkDown},
    Words{"Temporary failure in name resolution", &errNetworkDown},
};

}  // namespace

Error withToolFault(const Error& failed, std::string_view output) {
  for (const Words& known : knownWords) {
    if (output.find(known.words) != std::string_view::npos) {
      return failed.alsoIs(*known.fault);
    }
  }
  return failed;
}

}  // namespace vantrel
