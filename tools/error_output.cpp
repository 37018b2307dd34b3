/*
 * Keeps a growing error output within fixed memory. Reads pile up in the tail; past twice its
 * limit, shed() moves the oldest part out, saving only error lines, and take() joins both.
 */
#include "tools/error_output.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/text.h"

namespace vantrel {

void BoundedErrorOutput::append(const char* data, size_t n) {
  tail_.append(data, n);
  if (tail_.size() > 2 * stderrTailBytes) {  // shed in large steps, not at every read
    shed();
  }
}

std::string BoundedErrorOutput::take() {
  if (tail_.size() > stderrTailBytes) {
    shed();
  }
  if (leftOut_ == 0) {
    return std::move(errorLines_) + tail_;
  }
  return errorLines_ + fmt::format("[{} bytes of error output left out]\n", leftOut_) + tail_;
}

bool BoundedErrorOutput::speaksOfError(std::string_view line) {
  const std::string lower = asciiLower(line);
  return lower.find("error") != std::string::npos || lower.find("invalid") != std::string::npos;
}

void BoundedErrorOutput::shed() {
  const size_t over = tail_.size() - stderrTailBytes;
  // The search starts one byte early so that a newline ending the excess counts: with over = 10
  // and a newline at 9, cut is 10.
  const size_t newline = tail_.find('\n', over - 1);
  const size_t cut = newline == std::string::npos ? over : newline + 1;
  size_t kept = 0;
  for (const auto line : splitOn(std::string_view(tail_).substr(0, cut), '\n')) {
    if (speaksOfError(line) && errorLines_.size() + stderrErrorLineBytes <= stderrErrorLinesBytes) {
      const auto part = line.substr(0, stderrErrorLineBytes);
      errorLines_.append(part).append("\n");
      kept += part.size() + 1;
    }
  }
  // A piece cut mid-line gains a newline it never had, so kept can be cut + 1; min stops the
  // unsigned difference from wrapping.
  leftOut_ += cut - std::min(cut, kept);
  tail_.erase(0, cut);
}

}  // namespace vantrel
