#pragma once

#include <mutex>

#include "app/config.h"

namespace vantrel {

// The current settings, shared by every task: readers get copies, writers replace the record.
//
// Threading: get() and set() may be called from any thread; `mu_` is held only for the copy.
class ConfigStore {
 public:
  Config get() const {
    std::lock_guard lock(mu_);
    return cfg_;
  }
  void set(const Config& next) {
    std::lock_guard lock(mu_);
    cfg_ = next;
  }

 private:
  mutable std::mutex mu_;
  Config cfg_;
};

}  // namespace vantrel
