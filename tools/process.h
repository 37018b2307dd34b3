#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/error.h"

namespace vantrel {

// How long a run may still wait for a child after its context ended.
inline constexpr std::chrono::milliseconds cancelWaitDelay{5000};
// The longest output line accepted.
inline constexpr size_t maxLineBytes = size_t{1} << 20;

using LineHandler = std::function<void(const std::string&)>;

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

  bool valid() const { return ctx.valid(); }
};

// The only way child processes are made.
Command newCommand(const Context& ctx, std::string program, std::vector<std::string> args);

// Threading: a run blocks the calling thread, and the line handler is called on that thread; the
// command's context may be cancelled from any thread and ends the child's tree at once.

// Runs the child with standard output and standard error as one stream, line by line.
// Every line has reached the handler when this returns.
Result<void> runStreaming(const Command& cmd, const LineHandler& handler);

// What a run collected, together with how it ended.
struct RunOutput {
  std::string output;
  std::optional<Error> err;
};

// Runs the child with standard output line by line to the handler (thrown away when there is
// none) and standard error collected into `output`.
RunOutput runCapturingStderr(const Command& cmd, const LineHandler& handler);
// Runs the child to its end collecting standard output; standard error is thrown away.
RunOutput runOutput(const Command& cmd);
// Runs the child to its end collecting standard output and standard error together.
RunOutput runCombinedOutput(const Command& cmd);

// Splits a byte stream into lines as they arrive: LF ends a line, a CR right before it is
// dropped, and a last line without LF is delivered by finish(). A line longer than
// maxLineBytes stops the delivery; later bytes are accepted and dropped, so that a writer is
// never left blocked.
class LineSplitter {
 public:
  explicit LineSplitter(const LineHandler& handler) : handler_(handler) {}
  void feed(const char* data, size_t size);
  // Delivers the last line; the error, if a line was too long.
  Result<void> finish();
  bool failed() const { return err_.has_value(); }

 private:
  void deliver(std::string_view line);

  const LineHandler& handler_;
  std::string pending_;
  std::optional<Error> err_;
};

// Reads up to `capacity` bytes into `buffer`; 0 at the end of the stream.
using ByteReader = std::function<Result<size_t>(char* buffer, size_t capacity)>;

// Splits a stream into lines for the handler, on the calling thread.
Result<void> streamLines(const ByteReader& reader, const LineHandler& handler);

}  // namespace vantrel
