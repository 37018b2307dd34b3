/*
 * Decodes, trims, splits and escapes UTF-8 text, and converts numbers and durations to and from
 * text. White-space handling and both quoting functions rest on decodeUtf8, whose length of 0
 * marks bytes that are not valid UTF-8; the callers step over such bytes one at a time or treat
 * them as ordinary text. Trimming and splitting return views into the caller's text, which must
 * outlive them. Numbers go through std::from_chars and std::to_chars, so the locale never changes
 * the decimal point. No state is kept between calls.
 */
#include "app/text.h"

#include <QChar>

#include <charconv>
#include <cmath>

namespace vantrel {

// The caller ensures i < text.size(), as text[i] is read unchecked. An i in the middle of a
// character gives length 0, because a continuation byte matches none of the lead-byte patterns;
// spaceBefore and splitFields count on that.
Utf8Char decodeUtf8(std::string_view text, size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    return {b0, 1};
  }
  size_t len = 0;
  char32_t cp = 0;
  // The smallest code point that needs this many bytes. It refuses overlong forms: C0 80 decodes
  // to 0, which is below 0x80.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (i + len > text.size()) {
    return {};
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      return {};
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {};
  }
  return {cp, len};
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// The length of the white space at text[i], 0 when there is none.
size_t spaceAt(std::string_view text, size_t i) {
  const auto [cp, len] = decodeUtf8(text, i);
  return len != 0 && isUnicodeSpace(cp) ? len : 0;
}

// The length of the white space that ends text, 0 when there is none.
size_t spaceBefore(std::string_view text) {
  // The longest white space is three bytes, such as U+3000 (E3 80 80). A start is accepted only
  // when its character reaches exactly to the end of the text: for U+3000 the last one and two
  // bytes decode to nothing, and the third try matches. A four-byte character matches no try and
  // so counts as no space.
  for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    const size_t i = text.size() - len;
    const auto [cp, n] = decodeUtf8(text, i);
    if (n == len) {
      return isUnicodeSpace(cp) ? len : 0;
    }
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const size_t n = spaceAt(text, 0);
    if (n == 0) {
      break;
    }
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const size_t n = spaceBefore(text);
    if (n == 0) {
      break;
    }
    text.remove_suffix(n);
  }
  return text;
}

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    const size_t space = spaceAt(text, i);
    if (space > 0 && start != std::string_view::npos) {
      fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (space == 0 && start == std::string_view::npos) {
      start = i;
    }
    // Bytes inside a longer character are visited singly, which is harmless: the A0 in C3 A0 is
    // invalid by itself and is not taken for the space U+00A0.
    i += space > 0 ? space : 1;
  }
  if (start != std::string_view::npos) {
    fields.push_back(text.substr(start));
  }
  return fields;
}

std::vector<std::string_view> splitOn(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t at = text.find(sep, start);
    // Without a further separator `at` is npos, and substr cuts the huge count to what is left.
    // Empty pieces are kept: "a,,b" gives three pieces, and an empty text gives one empty piece.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) {
      return parts;
    }
    start = at + 1;
  }
}

std::vector<std::string_view> splitLines(std::string_view text) {
  auto lines = splitOn(text, '\n');
  for (auto& line : lines) {
    // Takes one carriage return at most. A text that ends in a line feed yields a last, empty
    // line.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
  }
  return lines;
}

// Bytes of 0x80 and above stay as they are, so UTF-8 characters survive.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

std::string jsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto [cp, len] = decodeUtf8(text, i);
    if (len == 0) {
      // One replacement for each bad byte, so a character cut short after two bytes gives two.
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'<':
      case U'>':
      case U'&':
      case 0x2028:
      case 0x2029:
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        break;
      default:
        if (cp < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string jsonErrorText(const std::exception& e) {
  std::string what = e.what();
  if (const auto pos = what.find("] "); pos != std::string::npos) {
    what.erase(0, pos + 2);
  }
  // The library quotes the bytes it stopped at; in a settings or token file they may be a secret.
  for (const std::string_view quote : {"; last read: '", " parsing '"}) {
    // Everything from the quote to the end of the message goes, not only the quoted bytes.
    if (const auto pos = what.find(quote); pos != std::string::npos) {
      what.erase(pos);
    }
  }
  return what;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) {
      out += separator;
    }
    out += p;
  }
  return out;
}

std::optional<double> parseNumber(std::string_view s) {
  // std::from_chars takes no plus sign, so it is removed here. The second check keeps "+-5" from
  // being read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) {
      return std::nullopt;
    }
  }
  double value = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must use up the whole text: "1.5x" stops at the x and is refused.
  if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return value;
}

std::string decimalText(double value) {
  // Room for the longest fixed forms: the largest double has 309 digits, and 5e-324 takes 326
  // characters.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
}

Result<std::string> jsonNumber(double value) {
  if (!std::isfinite(value)) {
    return Unexpected(errorf("json: unsupported value: {}", value));
  }
  if (value == 0) {
    return std::string("0");  // "-0" would read back as the integer 0, a different number
  }
  const double abs = std::fabs(value);
  const bool plain = abs >= 1e-6 && abs < 1e21;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string out(buf, res.ptr);
  if (!plain) {
    // "1e-07" becomes "1e-7": no padded exponent digits.
    const auto e = out.find('e');
    // e + 2 is the first digit after the exponent's sign. Only exponents -7 to -9 are padded here;
    // "1e+21" and "1e-10" stay unchanged.
    if (e != std::string::npos && e + 2 < out.size() && out[e + 2] == '0' && e + 3 < out.size()) {
      out.erase(e + 2, 1);
    }
  }
  return out;
}

std::string formatDuration(std::chrono::milliseconds d) {
  // 200 gives "200ms" and 1500 gives "1.5s". Zero is a whole number of seconds and gives "0s"; a
  // negative duration that is not whole seconds stays in milliseconds.
  if (d.count() % 1000 != 0 && d < std::chrono::seconds(1)) {
    return fmt::format("{}ms", d.count());
  }
  if (d.count() % 1000 == 0) {
    return fmt::format("{}s", d.count() / 1000);
  }
  return decimalText(static_cast<double>(d.count()) / 1000) + "s";
}

namespace {

// Of the spaces only U+0020 passes. Controls, invisible format characters, private-use and
// unassigned code points fail, so quoted() makes them visible as escapes.
bool isPrintable(char32_t cp) {
  if (cp == U' ') {
    return true;
  }
  switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto [cp, len] = decodeUtf8(text, i);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\a':
        out += "\\a";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(cp)) {
          out.append(text.substr(i, len));
        } else if (cp < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace vantrel
