#include "app/error.h"

#include <QChar>

#include "app/text.h"

namespace vantrel {

const Error errCanceled("context canceled");
const Error errDeadlineExceeded("context deadline exceeded");

struct Error::Node {
  std::string text;
  std::shared_ptr<const Node> cause;
  std::optional<int> exitCode;
  std::string logDetail;
};

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, std::nullopt, {}})) {}

Error Error::wrap(const Error& cause, std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_, std::nullopt, {}}));
}

Error Error::exitStatus(int code) {
  return Error(
      std::make_shared<const Node>(Node{fmt::format("exit status {}", code), nullptr, code, {}}));
}

const std::string& Error::text() const {
  return node_->text;
}

std::optional<Error> Error::cause() const {
  if (!node_->cause) {
    return std::nullopt;
  }
  return Error(node_->cause);
}

bool Error::is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) {
      return true;
    }
  }
  return false;
}

Error Error::withLogDetail(std::string lines) const {
  return Error(std::make_shared<const Node>(Node{text(), node_, std::nullopt, std::move(lines)}));
}

std::string Error::logDetail() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (!n->logDetail.empty()) {
      return n->logDetail;
    }
  }
  return {};
}

std::optional<int> Error::exitCode() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n->exitCode) {
      return n->exitCode;
    }
  }
  return std::nullopt;
}

namespace {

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
