#pragma once

// How a run's end becomes its result, for the tests.

#include <chrono>
#include <optional>
#include <string>

#include "tools/process.h"

namespace vantrel {

// What made the runner end the child itself; a cancel outweighs the silence limit.
enum class RunStop { none, silence, cancel };

// How a started child's run ended.
struct RunEnd {
  bool reaped = true;    // the child's end was seen; false when it outlived the wait after a stop
  bool crashed = false;  // ended by a signal, or killed on Windows
  int exitCode = 0;      // the exit status, or the signal when crashed
  RunStop stop = RunStop::none;
  Error cancelCause = errCanceled;  // the context's error, for a cancel
  std::optional<Error> lineError;   // an output line was too long
};

// The run's error, if any: why the child ended, else a line too long. `silenceLimit` is the
// command's, for the text of a silent child.
std::optional<Error> runError(const RunEnd& end, std::chrono::milliseconds silenceLimit);

// Why `program` did not start, from the system's own words (QProcess's error text).
Error startError(const std::string& program, const std::string& systemText);

// The program to start: a bare name is searched on the PATH now, so a tool installed while the
// program runs is found by the next command.
Result<std::string> locateProgram(const std::string& program);

}  // namespace vantrel
