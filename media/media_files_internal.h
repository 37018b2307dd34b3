#pragma once

// The reading of ffprobe's answer, for the tests.

#include "media/media_files.h"

namespace vantrel {

Result<double> parseDurationOutput(std::string_view out);

}  // namespace vantrel
