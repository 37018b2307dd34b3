#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"

namespace vantrel {

// The templates of an uploaded video's title and description. A placeholder is a name of ASCII
// letters, digits and underscores between braces, "{title}"; every other brace is plain text,
// so "{ title }" and "{}" are text.

// One piece of a template: plain text, or a placeholder's name without its braces.
struct TemplatePiece {
  std::string_view text;
  bool placeholder = false;
  friend bool operator==(const TemplatePiece&, const TemplatePiece&) = default;
};

// The template in order; the pieces point into `text`.
std::vector<TemplatePiece> splitTemplate(std::string_view text);

// The placeholders the templates may hold, in the order messages list them. Names match in
// their letter case only.
inline constexpr std::array<std::string_view, 7> uploadPlaceholders{
    "title", "date", "id", "channel", "file", "game", "chapters"};

// Refuses the first placeholder that is not one of uploadPlaceholders, naming it and the known
// ones: "video title has an unknown placeholder {map}; use {title}, {date}, {id}, {channel},
// {file}, {game} or {chapters}" when `what` is "video title".
Result<void> checkUploadTemplate(std::string_view what, std::string_view text);

// One part of a stream, such as a game played, in seconds of the VOD.
struct VodChapter {
  double start = 0;
  double end = 0;  // where the next one starts, or the VOD's end
  std::string title;
  friend bool operator==(const VodChapter&, const VodChapter&) = default;
};

// Where the VOD sits in the finished video: its first `skipped` seconds were cut off and an
// intro of `intro` seconds (0 for none) was put in front.
struct VideoPlacement {
  double skipped = 0;
  double intro = 0;
  friend bool operator==(const VideoPlacement&, const VideoPlacement&) = default;
};

// The chapters still in the video: those that end after the cut, in order.
std::vector<VodChapter> keptChapters(const std::vector<VodChapter>& chapters, double skipped);

// The chapter lines of a YouTube description for the video, one "m:ss Title" ("h:mm:ss" from
// an hour on) per line: "0:00 Intro" first when there is an intro, then every kept chapter at
// its place in the video, the one the cut runs through where the VOD begins. A chapter shorter
// than 10 s joins the one before it (the first one, the one after it). Empty when YouTube would
// still not show them: fewer than three.
std::string youTubeChapterLines(const std::vector<VodChapter>& chapters,
                                const VideoPlacement& placement);

}  // namespace vantrel
