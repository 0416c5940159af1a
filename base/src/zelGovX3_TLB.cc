#include "zelgov/zelGovX3_TLB.h"

#include <mutex>

namespace zel {

namespace {

// Re-entrant so that a creation may itself create (a server factory that
// builds another object); never destroyed, so calls during static
// destruction still find it.
std::recursive_mutex& FactoryLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

}  // namespace

std::unique_ptr<TzelGovX> CreateGovX() {
  std::lock_guard<std::recursive_mutex> guard(FactoryLock());
  return std::make_unique<TzelGovX>();
}

void DestroyGovX(std::unique_ptr<TzelGovX> govX) {
  std::lock_guard<std::recursive_mutex> guard(FactoryLock());
  govX.reset();
}

std::unique_ptr<TzelGovUtils> CreateGovUtils() {
  std::lock_guard<std::recursive_mutex> guard(FactoryLock());
  return std::make_unique<TzelGovUtils>();
}

void DestroyGovUtils(std::unique_ptr<TzelGovUtils> govUtils) {
  std::lock_guard<std::recursive_mutex> guard(FactoryLock());
  govUtils.reset();
}

}  // namespace zel
