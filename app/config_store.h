#pragma once

#include <mutex>

#include "app/config.h"

namespace vantrel {

// The current settings, shared by every task: readers get copies, writers replace the record.
//
// Threading: Get and Set may be called from any thread; `mu` is held only for the copy.
class ConfigStore {
 public:
  Config Get() const {
    std::lock_guard lock(mu);
    return cfg;
  }
  void Set(const Config& next) {
    std::lock_guard lock(mu);
    cfg = next;
  }

 private:
  mutable std::mutex mu;
  Config cfg;
};

}  // namespace vantrel
