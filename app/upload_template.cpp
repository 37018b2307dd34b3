#include "app/upload_template.h"

#include <algorithm>
#include <cmath>

#include "app/text.h"

namespace vantrel {

namespace {

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The length of the placeholder name that starts at text[i], or 0 when none closes there.
size_t nameAt(std::string_view text, size_t i) {
  size_t end = i;
  while (end < text.size() && nameChar(text[end])) {
    ++end;
  }
  // Only a closing brace right after the name counts: "title}" gives 5, while "}", "a b}" and an
  // unclosed "title" give 0.
  return end > i && end < text.size() && text[end] == '}' ? end - i : 0;
}

}  // namespace

std::vector<TemplatePiece> splitTemplate(std::string_view text) {
  std::vector<TemplatePiece> pieces;
  size_t plain = 0;  // where the current stretch of plain text began
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') {
      continue;
    }
    const size_t length = nameAt(text, i + 1);
    if (length == 0) {
      // The brace stays in the plain stretch and the search goes on right behind it: "{a{title}"
      // gives the text "{a", then the placeholder "title".
      continue;
    }
    if (i > plain) {
      pieces.push_back({text.substr(plain, i - plain), false});
    }
    pieces.push_back({text.substr(i + 1, length), true});
    i += length + 1;  // on the closing brace
    plain = i + 1;
  }
  if (plain < text.size()) {
    pieces.push_back({text.substr(plain), false});
  }
  return pieces;
}

Result<void> checkUploadTemplate(std::string_view what, std::string_view text) {
  for (const TemplatePiece& piece : splitTemplate(text)) {
    if (!piece.placeholder ||
        std::ranges::find(uploadPlaceholders, piece.text) != uploadPlaceholders.end()) {
      continue;
    }
    std::string known;
    for (size_t i = 0; i < uploadPlaceholders.size(); ++i) {
      // Nothing goes before the first name, " or " before the last and a comma before the others.
      known += i == 0 ? "" : i + 1 == uploadPlaceholders.size() ? " or " : ", ";
      known += fmt::format("{{{}}}", uploadPlaceholders[i]);
    }
    return Unexpected(
        errorf("{} has an unknown placeholder {{{}}}; use {}", what, piece.text, known));
  }
  return {};
}

namespace {

// YouTube shows no chapter shorter than this.
constexpr long long minChapterSeconds = 10;

// A chapter at whole seconds of the video, as its line shows it.
struct ChapterMark {
  long long start = 0;
  long long end = 0;
  std::string title;
};

std::string chapterClock(long long seconds) {
  if (seconds >= 3600) {
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  }
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string oneLineTitle(std::string_view title) {
  std::string out(title);
  std::replace_if(
      out.begin(), out.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
  return std::string(trimSpace(out));
}

std::vector<ChapterMark> chapterMarks(const std::vector<VodChapter>& chapters,
                                      const VideoPlacement& placement) {
  // Whole seconds, as the lines show them; a chapter's length is measured as YouTube does.
  const auto at = [&](double vodTime) {
    const double t = std::max(0.0, vodTime - placement.skipped) + placement.intro;
    return static_cast<long long>(std::floor(std::min(t, 1e9) + 1e-6));
  };
  std::vector<ChapterMark> marks;
  if (placement.intro > 0) {
    marks.push_back({0, at(placement.skipped), "Intro"});
  }
  for (const VodChapter& chapter : keptChapters(chapters, placement.skipped)) {
    marks.push_back({at(chapter.start), at(chapter.end), oneLineTitle(chapter.title)});
  }
  return marks;
}

// Each chapter too short to be shown goes into the one before it; a short first one gives its
// start to the one after it.
std::vector<ChapterMark> mergeShort(const std::vector<ChapterMark>& marks) {
  std::vector<ChapterMark> merged;
  long long carried = -1;  // the start a short first chapter leaves to the next; times are >= 0
  for (size_t i = 0; i < marks.size(); ++i) {
    const long long end = i + 1 < marks.size() ? marks[i + 1].start : marks[i].end;
    if (end - marks[i].start >= minChapterSeconds) {
      merged.push_back(marks[i]);
      merged.back().start = carried >= 0 ? carried : marks[i].start;
      carried = -1;
    } else if (!merged.empty()) {
      merged.back().end = marks[i].end;
    } else if (carried < 0) {
      carried = marks[i].start;
    }
  }
  return merged;
}

}  // namespace

std::vector<VodChapter> keptChapters(const std::vector<VodChapter>& chapters, double skipped) {
  std::vector<VodChapter> kept;
  for (const VodChapter& chapter : chapters) {
    if (chapter.end > skipped) {
      kept.push_back(chapter);
    }
  }
  std::ranges::sort(kept, [](const VodChapter& a, const VodChapter& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return kept;
}

std::string youTubeChapterLines(const std::vector<VodChapter>& chapters,
                                const VideoPlacement& placement) {
  const std::vector<ChapterMark> marks = mergeShort(chapterMarks(chapters, placement));
  if (marks.size() < 3 || marks.front().start != 0) {
    return {};
  }
  std::vector<std::string> lines;
  lines.reserve(marks.size());
  for (const ChapterMark& mark : marks) {
    lines.push_back(fmt::format("{} {}", chapterClock(mark.start), mark.title));
  }
  return join(lines, "\n");
}

}  // namespace vantrel
