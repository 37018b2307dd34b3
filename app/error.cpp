/*
 * Builds errors as chains of immutable, shared nodes, each pointing to its cause. Identity is a
 * node's address, not its text, so copies match and a wrap is still found as what it wraps.
 * Lookups walk from the outermost node inwards.
 */
#include "app/error.h"

namespace vantrel {

// Another Error built with the same text would not match this one.
const Error errCanceled("cancelled");
const Error errDeadlineExceeded("took too long");

Error internalFault(std::string_view step, std::string_view missing) {
  return errorf("{} was started without {}, which is a fault in Vantrel", step, missing);
}

struct Error::Node {
  std::string text;
  std::shared_ptr<const Node> cause;
  std::optional<int> exitCode;
  std::string logDetail;
  // Followed by is() alone; exitCode() and logDetail() walk only causes.
  std::shared_ptr<const Node> kind;  // another identity this node is found as
};

Error::Error(std::string text)
    : node_(
          std::make_shared<const Node>(Node{std::move(text), nullptr, std::nullopt, {}, nullptr})) {
}

Error Error::wrap(const Error& cause, std::string text) {
  return Error(
      std::make_shared<const Node>(Node{std::move(text), cause.node_, std::nullopt, {}, nullptr}));
}

Error Error::exitStatus(int code) {
  return Error(std::make_shared<const Node>(
      Node{fmt::format("exit status {}", code), nullptr, code, {}, nullptr}));
}

const std::string& Error::text() const {
  return node_->text;
}

bool Error::is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // The kind's own causes are searched too, so an error marked with a wrap of errCanceled is
    // also found as errCanceled.
    if (n == target.node_.get() || (n->kind && Error(n->kind).is(target))) {
      return true;
    }
  }
  return false;
}

Error Error::withLogDetail(std::string lines) const {
  // The old node becomes the cause, which keeps its identity and exit status reachable.
  return Error(
      std::make_shared<const Node>(Node{text(), node_, std::nullopt, std::move(lines), nullptr}));
}

Error Error::alsoIs(const Error& kind) const {
  return Error(std::make_shared<const Node>(Node{text(), node_, std::nullopt, {}, kind.node_}));
}

std::string Error::logDetail() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // The outermost non-empty detail wins.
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

}  // namespace vantrel
