/*
 * Splits a template into plain text and placeholder names, and refuses names that are not known.
 * The check walks the same pieces that splitTemplate returns, so both agree on what a placeholder
 * is. The pieces are views, so the caller's text must outlive them.
 */
#include "app/upload_template.h"

#include <algorithm>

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

}  // namespace vantrel
