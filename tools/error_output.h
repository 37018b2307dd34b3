#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// What a run keeps of a long error output: its last bytes, and from before them only the lines
// that speak of an error, up to a limit and shortened, so that a tool complaining for hours
// cannot fill the memory. A shorter output is kept whole.
inline constexpr size_t stderrTailBytes = 64 * 1024;
inline constexpr size_t stderrErrorLinesBytes = 16 * 1024;
inline constexpr size_t stderrErrorLineBytes = 1024;

// Standard error within the limits above.
class BoundedErrorOutput {
 public:
  void append(const char* data, size_t n);
  // What is kept, with a note of how much was left out.
  std::string take();

 private:
  static bool speaksOfError(std::string_view line);
  // Moves whole lines out of the tail until it holds at most stderrTailBytes; a line longer than
  // that is cut.
  void shed();

  std::string errorLines_;  // from before the tail
  std::string tail_;
  size_t leftOut_ = 0;
};

}  // namespace vantrel
