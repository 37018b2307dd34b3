#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "tools/line_splitter.h"

namespace vantrel {

// The running state of one reader of ffmpeg's "-progress" output.
struct FfmpegStatus {
  double outTime = 0;
  std::string speed;

  // Takes one key=value line; true when it ends an update block.
  bool consume(std::string_view line);
  std::string text(std::string_view label, double total) const;
  // The text, with the percentage when the total is known and the time left when the speed is
  // known too.
  Progress progress(std::string_view label, double total) const;
};

// A handler that reports each ffmpeg progress block; none when there is nobody to report to or
// no total function. The total is asked once, before the handler is returned.
LineHandler ffmpegProgressHandler(const Context& ctx, const std::string& label,
                                  const std::function<double()>& total);

}  // namespace vantrel
