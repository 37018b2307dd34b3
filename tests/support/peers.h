#pragma once

// What the product keeps private and only tests change.

#include <chrono>
#include <utility>

#include "app/context.h"
#include "tools/ytdlp.h"

namespace vantrel::testing {

struct ContextPeer {
  static Context withSilenceLimit(const Context& ctx, std::chrono::milliseconds limit) {
    Context out = ctx;
    out.silenceLimit_ = limit;
    return out;
  }
};

struct OutdatedWarningGatePeer {
  static void setToday(OutdatedWarningGate& gate, OutdatedWarningGate::Today today) {
    std::lock_guard lock(gate.mu_);
    gate.today_ = std::move(today);
  }
};

// The context with a short silence limit for the tools run under it and its children.
inline Context withSilenceLimit(const Context& ctx, std::chrono::milliseconds limit) {
  return ContextPeer::withSilenceLimit(ctx, limit);
}

}  // namespace vantrel::testing
