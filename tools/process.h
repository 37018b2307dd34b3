#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/error.h"
#include "tools/error_output.h"
#include "tools/line_splitter.h"

namespace vantrel {

// How long a run may still wait for a child after its context ended.
inline constexpr std::chrono::milliseconds cancelWaitDelay{5000};

// The identity of a run whose program could not be started at all (not found, not executable):
// the tool is missing, nothing is known about the work it was asked to do.
extern const Error errStartFailed;
// The identity of a run ended because the child printed nothing for its silence limit.
extern const Error errSilent;

// One child process to run: the program (a path, or a bare name searched on the PATH when the
// run starts), its arguments, and the context that ends it with its whole process tree. The
// child starts with the default signal mask and handlers and dies with this program.
struct Command {
  Context ctx;
  std::string program;
  std::vector<std::string> args;
  std::chrono::milliseconds waitDelay{0};
  // When set, a child that prints nothing on either stream for this long is ended with its
  // tree, and the run fails with errSilent ("no output for 15 minutes").
  std::chrono::milliseconds silenceLimit{0};
  // When set, called once each time the child has printed nothing for `quietNotice`, on the
  // thread that runs it; the silence limit, if any, still ends it later.
  std::chrono::milliseconds quietNotice{0};
  std::function<void()> onQuiet{};

  bool valid() const { return ctx.valid(); }
};

// "15 minutes", "1 second", "250 ms".
std::string spokenDuration(std::chrono::milliseconds d);

// The only way child processes are made.
Command newCommand(const Context& ctx, std::string program, std::vector<std::string> args);

// Threading: a run blocks the calling thread, and the line handler is called on that thread; the
// command's context may be cancelled from any thread and ends the child's tree at once.

// Runs the child with standard output and standard error as one stream, line by line.
// Every line has reached the handler when this returns.
Result<void> runStreaming(const Command& cmd, const LineHandler& handler);

// Runs the child to its end collecting standard output; standard error is thrown away.
Result<std::string> runOutput(const Command& cmd);

// The next two fill `output` however the run ends, because a failed tool's own words are what
// explains its failure.
// Runs the child with standard output line by line to the handler (thrown away when there is
// none) and standard error collected into `output`, as much as BoundedErrorOutput keeps.
Result<void> runCapturingStderr(const Command& cmd, const LineHandler& handler,
                                std::string& output);
// Runs the child to its end collecting standard output and standard error together.
Result<void> runCombinedOutput(const Command& cmd, std::string& output);

}  // namespace vantrel
