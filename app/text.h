#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"

namespace vantrel {

struct Utf8Char {
  char32_t codePoint = 0;
  size_t length = 0;  // 0 when the bytes are not valid UTF-8
};

// Decodes the UTF-8 sequence that starts at text[i].
Utf8Char decodeUtf8(std::string_view text, size_t i);

// True for the code points Unicode counts as white space.
bool isUnicodeSpace(char32_t c);
// White space (Unicode) at both ends removed.
std::string_view trimSpace(std::string_view text);
// The pieces between runs of white space (Unicode); none for a blank text.
std::vector<std::string_view> splitFields(std::string_view text);
// The pieces between each `sep`; a text without `sep` is one piece.
std::vector<std::string_view> splitOn(std::string_view text, char sep);
// The pieces between each line feed, each without the carriage return of a Windows line end.
std::vector<std::string_view> splitLines(std::string_view text);
std::string asciiLower(std::string_view text);
// The text with its first letter in lower case, as the program words its errors.
std::string lowerFirst(std::string text);
std::string asciiUpper(std::string_view text);

// A double-quoted string with escapes, as messages quote names and values.
std::string quoted(std::string_view text);
// Exact-match overloads, so that argument-dependent lookup never picks std::quoted instead.
inline std::string quoted(const std::string& text) {
  return quoted(std::string_view(text));
}
inline std::string quoted(const char* text) {
  return quoted(std::string_view(text));
}

// A duration as "10s", "1.5s" or "200ms".
std::string formatDuration(std::chrono::milliseconds d);

// A JSON string literal with the escaping of the program's files: "<", ">" and "&" as \u003c,
// \u003e and \u0026, U+2028 and U+2029 escaped, invalid UTF-8 as U+FFFD.
std::string jsonQuote(std::string_view text);

// A decimal number: an optional sign, then digits with an optional fraction and exponent, or
// "inf", "infinity" or "nan" in any case; nothing else, not even white space. A value too large
// or too small for a double is refused.
std::optional<double> parseNumber(std::string_view text);

// The shortest plain decimal (never an exponent) that reads back to the same double.
std::string decimalText(double value);

// The JSON library's message without its "[json.exception...] " prefix and without the bytes it
// quotes from the document.
std::string jsonErrorText(const std::exception& e);

// Texts joined with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The shortest decimal that reads back to the same double, in plain notation between 1e-6 and
// 1e21 and with an exponent outside. NaN and infinities have no JSON form.
Result<std::string> jsonNumber(double value);

}  // namespace vantrel
