#include "zelgov/zelGovX3_TLB.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace zel {

namespace {

// Re-entrant so that a creation may itself create (a server factory that
// builds another object). It counts the threads waiting for it, so a test can
// see a creation wait instead of guessing from the clock.
class FactoryLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return;
    }
    ++waiting_;
    free_.wait(guard, [this] { return depth_ == 0; });
    --waiting_;
    owner_ = self;
    depth_ = 1;
  }

  void unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      free_.notify_one();
    }
  }

  std::size_t Waiting() {
    std::lock_guard<std::mutex> guard(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  std::thread::id owner_;
  std::size_t depth_ = 0;
  std::size_t waiting_ = 0;
};

// Never destroyed, so calls during static destruction still find it.
FactoryLock& TheFactoryLock() {
  static auto* lock = new FactoryLock;
  return *lock;
}

}  // namespace

std::unique_ptr<TzelGovX> CreateGovX() {
  std::lock_guard<FactoryLock> guard(TheFactoryLock());
  return std::make_unique<TzelGovX>();
}

void DestroyGovX(std::unique_ptr<TzelGovX> govX) {
  std::lock_guard<FactoryLock> guard(TheFactoryLock());
  govX.reset();
}

std::unique_ptr<TzelGovUtils> CreateGovUtils() {
  std::lock_guard<FactoryLock> guard(TheFactoryLock());
  return std::make_unique<TzelGovUtils>();
}

void DestroyGovUtils(std::unique_ptr<TzelGovUtils> govUtils) {
  std::lock_guard<FactoryLock> guard(TheFactoryLock());
  govUtils.reset();
}

std::size_t TEST_FactoryLockWaiters() { return TheFactoryLock().Waiting(); }

}  // namespace zel
