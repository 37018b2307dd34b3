#pragma once

#include <string_view>

#include "app/error.h"

namespace vantrel {

// What a tool's own words say went wrong, known once where its output is read, so that nothing
// later has to read the words again.
extern const Error errDiskFull;
extern const Error errAccessDenied;
extern const Error errUnreadableMedia;  // the file is not a video the tool can read
extern const Error errFileMissing;
extern const Error errNetworkDown;  // the site could not be reached

// `failed`, also found as the first fault that the tool's `output` names; unchanged when it
// names none.
Error withToolFault(const Error& failed, std::string_view output);

}  // namespace vantrel
