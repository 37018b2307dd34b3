#pragma once

#include <array>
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
inline constexpr std::array<std::string_view, 5> uploadPlaceholders{"title", "date", "id",
                                                                    "channel", "file"};

// Refuses the first placeholder that is not one of uploadPlaceholders, naming it and the known
// ones: "video title has an unknown placeholder {game}; use {title}, {date}, {id}, {channel} or
// {file}" when `what` is "video title".
Result<void> checkUploadTemplate(std::string_view what, std::string_view text);

}  // namespace vantrel
