#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// YouTube's limits, checked here rather than left for a refusal after the upload was opened.
inline constexpr size_t youTubeTitleChars = 100;         // Unicode code points, not bytes
inline constexpr size_t youTubeDescriptionBytes = 5000;  // bytes of UTF-8

// What the placeholders of the upload templates (app/upload_template.h) stand for.
struct VideoFacts {
  std::string title;    // the VOD's Twitch title; empty when it is not known
  std::string date;     // the VOD's upload date as the window shows it; may be empty
  std::string id;       // the VOD's id
  std::string channel;  // the Twitch channel
  std::string file;     // the finished video's file name without extension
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

// Both templates expanded and made to follow YouTube's rules; the title falls back to the file's
// name.
VideoMetadata videoMetadata(std::string_view titleTemplate, std::string_view descriptionTemplate,
                            const VideoFacts& facts);

}  // namespace vantrel
