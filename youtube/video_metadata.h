#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/upload_template.h"

namespace vantrel {

// YouTube's limits, checked here rather than left for a refusal after the upload was opened.
inline constexpr size_t youTubeTitleChars = 100;         // Unicode code points, not bytes
inline constexpr size_t youTubeDescriptionBytes = 5000;  // bytes of UTF-8
// All tags together, counted as youTubeTagChars counts them.
inline constexpr size_t youTubeTagsChars = 500;

// What the placeholders of the upload templates (app/upload_template.h) stand for.
struct VideoFacts {
  std::string title;    // the VOD's Twitch title; empty when it is not known
  std::string date;     // the VOD's upload date as the window shows it; may be empty
  std::string id;       // the VOD's id
  std::string channel;  // the Twitch channel
  std::string file;     // the finished video's file name without extension
  std::vector<VodChapter> chapters = {};  // the stream's, as yt-dlp reported them; may be none
  VideoPlacement placement = {};          // where the VOD sits in the finished video
  std::optional<std::int64_t> streamStart = {};  // seconds since 1970; none when not known
};

// The title and description a video is uploaded with.
struct VideoMetadata {
  std::string title;
  std::string description;
  std::vector<std::string> tags;  // the games and the channel, within YouTube's limit
  std::string recordingDate;      // the stream's start, RFC 3339 in UTC; empty when not known
  friend bool operator==(const VideoMetadata&, const VideoMetadata&) = default;
};

// A title YouTube accepts: "<" and ">" removed, runs of white space and control characters
// made one blank, none at the ends, and at most youTubeTitleChars code points; a longer title is
// cut between two user-perceived characters and ends in "…". When nothing is left, `fallback`
// under the same rules. Other text, emoji and any script, passes unchanged; invalid UTF-8
// becomes U+FFFD.
std::string youTubeTitle(std::string_view text, std::string_view fallback);
// A description YouTube accepts: "<" and ">" removed, at most youTubeDescriptionBytes bytes; a
// longer one is cut between two user-perceived characters and ends in "…". Line breaks stay.
std::string youTubeDescription(std::string_view text);

// What `tags` come to against youTubeTagsChars: each tag's code points, two more for the quotes
// YouTube puts around a tag with a blank, and a comma between two tags.
size_t youTubeTagChars(const std::vector<std::string>& tags);
// The titles of the kept chapters (the games) and then the channel, without "<", ">" or commas,
// each once whatever its letter case, and as many as fit in youTubeTagsChars; the channel is
// always kept.
std::vector<std::string> youTubeTags(const VideoFacts& facts);

// Both templates expanded and made to follow YouTube's rules; the title falls back to the file's
// name. {game} is the first kept chapter's title; {chapters} the chapter lines of
// youTubeChapterLines, and when there are none, a line of only {chapters} goes away together
// with an empty line before it. The tags and the recording date come from the facts.
VideoMetadata videoMetadata(std::string_view titleTemplate, std::string_view descriptionTemplate,
                            const VideoFacts& facts);

}  // namespace vantrel
