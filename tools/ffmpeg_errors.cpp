#include "tools/ffmpeg_errors.h"
#include "tools/ffmpeg_errors_internal.h"

#include "app/text.h"
#include "tools/tool_faults.h"

namespace vantrel {

namespace {

// The final statistics ("frame=... Lsize=..." and "video:..kB audio:..kB ... muxing overhead")
// and the periodic ones that "-nostats" would hide.
bool isStatistics(std::string_view line) {
  return line.starts_with("frame=") || line.starts_with("size=") ||
         line.find("muxing overhead") != std::string_view::npos;
}

// What ffmpeg prints when all goes well: the stream dump and filter output.
bool isChatter(std::string_view line) {
  return line.starts_with(' ') || line.starts_with('\t') || line.starts_with("Input #") ||
         line.starts_with("Output #") || line.starts_with("Stream mapping:") ||
         line.starts_with("Press [q]") || line.find("Parsed_showinfo") != std::string_view::npos;
}

bool isErrorLine(std::string_view line) {
  return line.find("Error") != std::string_view::npos ||
         line.find("Invalid") != std::string_view::npos;
}

// Lines split at LF and CR (progress may be redrawn with CR), blank ones left out.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      if (const auto line = text.substr(start, i - start); !trimSpace(line).empty()) {
        out.push_back(line);
      }
      start = i + 1;
    }
  }
  return out;
}

// A line of at most maxFfmpegErrorLineBytes, cut between characters.
std::string shortened(std::string_view line) {
  if (line.size() <= maxFfmpegErrorLineBytes) {
    return std::string(line);
  }
  size_t cut = maxFfmpegErrorLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(line.substr(0, cut)) + "...";
}

}  // namespace

std::vector<std::string> ffmpegErrorLines(std::string_view errorOutput) {
  const auto all = lines(errorOutput);
  size_t afterStats = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (isStatistics(all[i])) {
      afterStats = i + 1;
    }
  }
  auto pick = [&](auto wanted) {
    std::vector<std::string> picked;
    for (size_t i = 0; i < all.size(); ++i) {
      if (isStatistics(all[i]) || isChatter(all[i]) || !wanted(i)) {
        continue;
      }
      std::string line = shortened(trimSpace(all[i]));
      if (picked.empty() || picked.back() != line) {  // a repeated complaint counts once
        picked.push_back(std::move(line));
      }
    }
    return picked;
  };
  auto picked = pick([&](size_t i) { return i >= afterStats || isErrorLine(all[i]); });
  if (picked.empty()) {
    picked = pick([](size_t) { return true; });  // warnings before the statistics, then
  }
  if (picked.empty() && !all.empty()) {
    picked.push_back(shortened(trimSpace(all.back())));
  }
  if (picked.size() > maxFfmpegErrorLines) {
    picked.erase(picked.begin(), picked.end() - maxFfmpegErrorLines);
  }
  return picked;
}

Error ffmpegFailure(std::string_view step, const Error& runErr, std::string_view errorOutput) {
  const auto picked = ffmpegErrorLines(errorOutput);
  const std::string why = picked.empty() ? "no error output" : join(picked, "; ");
  std::string detail;
  for (const auto line : lines(errorOutput)) {
    detail += fmt::format("ffmpeg: {}\n", line);
  }
  return withToolFault(
      wrapf(runErr, "{}: {}: {}", step, runErr, why).withLogDetail(std::move(detail)), errorOutput);
}

}  // namespace vantrel
