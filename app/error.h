#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vantrel {

// An error value: a text, an optional wrapped cause and an identity that survives wrapping.
// Copies share identity, so a constant such as errCanceled can be found inside any wrap.
class Error {
 public:
  explicit Error(std::string text);

  // Wraps `cause` under a new text that usually contains the cause's text.
  static Error wrap(const Error& cause, std::string text);
  // "exit status N", testable with exitCode().
  static Error exitStatus(int code);
  // The same error carrying lines too long for its text (a tool's whole error output), for the
  // failure's Details; found through any wrapping.
  Error withLogDetail(std::string lines) const;

  const std::string& text() const;

  // True when this error or any cause it wraps is `target` (the same value or a copy of it).
  bool is(const Error& target) const;
  // The exit status carried by this error or a cause, if any.
  std::optional<int> exitCode() const;
  // The log lines carried by this error or a cause; empty when none.
  std::string logDetail() const;
  // The same error, found as `kind` too (is(err, kind) holds); its text, causes, exit status and
  // log lines stay as they are.
  Error alsoIs(const Error& kind) const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

inline bool is(const Error& err, const Error& target) {
  return err.is(target);
}
inline bool is(const std::optional<Error>& err, const Error& target) {
  return err && err->is(target);
}
inline std::optional<int> exitCode(const Error& err) {
  return err.exitCode();
}

template <class T>
using Result = std::expected<T, Error>;

using Unexpected = std::unexpected<Error>;

// A new error from a fmt format.
template <class... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Wraps `cause`; the format names it where its text goes, e.g. wrapf(e, "parse {}: {}", path, e).
template <class... Args>
Error wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::wrap(cause, fmt::format(format, std::forward<Args>(args)...));
}

// A step started without what its contract asks for (a context, a log): a fault in Vantrel,
// told as one, e.g. internalFault("the download", "a context or a log").
Error internalFault(std::string_view step, std::string_view missing);

// Cancellation errors of a Context.
extern const Error errCanceled;
extern const Error errDeadlineExceeded;

}  // namespace vantrel

// Propagation of a failed Result from the function that got it. The expression is evaluated
// once; its error is returned unchanged, so identities and exit statuses survive.
//
//   RETURN_IF_ERROR(makeDirAll(dir, mode));
//   ASSIGN_OR_RETURN(auto data, readFile(path, maxBytes));  // data is the value, not the Result
#define VANTREL_RESULT_CONCAT_INNER_(a, b) a##b
#define VANTREL_RESULT_CONCAT_(a, b) VANTREL_RESULT_CONCAT_INNER_(a, b)

#define RETURN_IF_ERROR(...)                                      \
  do {                                                            \
    if (auto&& vantrelResult_ = (__VA_ARGS__); !vantrelResult_) { \
      return ::vantrel::Unexpected(vantrelResult_.error());       \
    }                                                             \
  } while (false)

#define ASSIGN_OR_RETURN(lhs, ...) \
  VANTREL_ASSIGN_OR_RETURN_(VANTREL_RESULT_CONCAT_(vantrelResult_, __LINE__), lhs, __VA_ARGS__)
#define VANTREL_ASSIGN_OR_RETURN_(result, lhs, ...)          \
  auto result = (__VA_ARGS__);                               \
  if (!result) {                                             \
    return ::vantrel::Unexpected(std::move(result).error()); \
  }                                                          \
  lhs = std::move(*result)

template <>
struct fmt::formatter<vantrel::Error> : fmt::formatter<std::string_view> {
  auto format(const vantrel::Error& err, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.text(), ctx);
  }
};
