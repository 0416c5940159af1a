// File stamps taken as another file system or another moment would give
// them, while in scope: whole-second times (ext3, FAT, many network shares)
// and the clock at a chosen distance after the file's newest time (before
// it: a file dated ahead of the clock), moved on at will.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>

#include "zel/platform/fs_write_hooks.h"

namespace zel::test {

class StampTimes {
 public:
  static constexpr long long kRealClock = LLONG_MIN;
  // `after_ns` kRealClock keeps the real clock; a negative one puts the file's
  // times ahead of it.
  explicit StampTimes(bool whole_seconds, long long after_ns = kRealClock) {
    Whole().store(whole_seconds);
    After().store(after_ns);
    previous_ = fs::SetStampTimes(&Rewrite);
  }
  ~StampTimes() { fs::SetStampTimes(previous_); }
  StampTimes(const StampTimes&) = delete;
  StampTimes& operator=(const StampTimes&) = delete;

  // The clock moves on by `ns` (not the real one).
  void Pass(long long ns) { After().fetch_add(ns); }

 private:
  static std::atomic<bool>& Whole() {
    static std::atomic<bool> whole{false};
    return whole;
  }
  static std::atomic<long long>& After() {
    static std::atomic<long long> after{kRealClock};
    return after;
  }
  static long long Ns(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec; }
  static void Rewrite(timespec& modified, timespec& changed, timespec& now) {
    if (Whole().load()) {
      modified.tv_nsec = 0;
      changed.tv_nsec = 0;
    }
    if (const long long after = After().load(); after != kRealClock) {
      const long long at = std::max(Ns(modified), Ns(changed)) + after;
      now.tv_sec = static_cast<time_t>(at / 1000000000);
      now.tv_nsec = static_cast<long>(at % 1000000000);
    }
  }

  fs::StampTimes previous_ = nullptr;
};

}  // namespace zel::test
