#pragma once

// Steps of the start-up and shutdown that the program's tests check one by one.

#include "pipeline/program.h"

namespace vantrel {

// The base address of a loopback stand-in for Google and YouTube, as a test build accepts it:
// "http://127.0.0.1:<port>" and nothing else.
Result<std::string> loopbackBase(std::string_view text);

// Waits at most `limit` for a run to end; logs when it did not.
bool waitForRun(Pipeline* pipeline, Logger* logger, std::chrono::milliseconds limit);

}  // namespace vantrel
