#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"

namespace vantrel {

// The longest output line accepted.
inline constexpr size_t maxLineBytes = size_t{1} << 20;

// Takes one line, without its line ending.
using LineHandler = std::function<void(const std::string&)>;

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
