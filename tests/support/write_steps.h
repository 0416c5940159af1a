// Records the durability steps of the whole-file writers (fsync of the file,
// rename or link, fsync of the folder) while in scope, in the order they run;
// or fails one of them.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zel/platform/fs.h"
#include "zel/platform/fs_write_hooks.h"

namespace zel::test {

inline const char* StepName(fs::WriteStep step) {
  switch (step) {
    case fs::WriteStep::kSyncFile: return "fsync file";
    case fs::WriteStep::kRename: return "rename";
    case fs::WriteStep::kLink: return "link";
    case fs::WriteStep::kSyncFolder: return "fsync folder";
  }
  return "?";
}

class WriteStepRecorder {
 public:
  struct Step {
    std::string name;
    std::string path;
  };

  // namedTempOnly: write as on a file system without unnamed temporary files.
  explicit WriteStepRecorder(bool namedTempOnly = false) {
    Clear();
    previous_ = fs::SetWriteObserver(&Record);
    fs::SetNamedTempOnly(namedTempOnly);
  }
  ~WriteStepRecorder() {
    fs::SetWriteObserver(previous_);
    fs::SetNamedTempOnly(false);
  }
  WriteStepRecorder(const WriteStepRecorder&) = delete;
  WriteStepRecorder& operator=(const WriteStepRecorder&) = delete;

  // The names of the steps whose path starts with `prefix`.
  static std::vector<std::string> Under(const std::string& prefix) {
    std::lock_guard lock(Mutex());
    std::vector<std::string> names;
    for (const Step& s : Steps()) {
      if (s.path.rfind(prefix, 0) == 0) names.push_back(s.name);
    }
    return names;
  }
  static std::vector<Step> All() {
    std::lock_guard lock(Mutex());
    return Steps();
  }
  static void Clear() {
    std::lock_guard lock(Mutex());
    Steps().clear();
  }

 private:
  static void Record(fs::WriteStep step, const std::string& path) {
    std::lock_guard lock(Mutex());
    Steps().push_back({StepName(step), path});
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Step>& Steps() {
    static std::vector<Step> steps;
    return steps;
  }

  fs::WriteObserver previous_ = nullptr;
};

// While in scope, the n-th durability step from now on (counted from 1, in
// every thread) fails with `error` instead of running.
class WriteStepFault {
 public:
  explicit WriteStepFault(int n, int error = EIO) {
    State().seen = 0;
    State().failAt = n;
    State().error = error;
    State().fired = false;
    previous_ = fs::SetWriteFault(&Fail);
  }
  ~WriteStepFault() { fs::SetWriteFault(previous_); }
  WriteStepFault(const WriteStepFault&) = delete;
  WriteStepFault& operator=(const WriteStepFault&) = delete;

  // Whether the step came, and which it was.
  bool Fired() const { return State().fired; }
  std::string Step() const {
    std::lock_guard lock(State().mutex);
    return State().step;
  }

 private:
  struct Shared {
    std::atomic<int> seen{0};
    int failAt = 0;
    int error = EIO;
    std::atomic<bool> fired{false};
    std::mutex mutex;
    std::string step;
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static int Fail(fs::WriteStep step, const std::string& path) {
    if (++State().seen != State().failAt) return 0;
    {
      std::lock_guard lock(State().mutex);
      State().step = std::string(StepName(step)) + " " + path;
    }
    State().fired = true;
    return State().error;
  }

  fs::WriteFault previous_ = nullptr;
};

// While in scope, runs `action` once, just before the first `step` of a write
// to `path` (in any thread): what another process might do at that moment.
class BeforeWriteStep {
 public:
  BeforeWriteStep(fs::WriteStep step, std::string path, std::function<void()> action) {
    std::lock_guard lock(State().mutex);
    State().ran = false;
    State().step = step;
    State().path = std::move(path);
    State().action = std::move(action);
    previous_ = fs::SetWriteObserver(&Observe);
  }
  ~BeforeWriteStep() {
    fs::SetWriteObserver(previous_);
    std::lock_guard lock(State().mutex);
    State().action = nullptr;
  }
  BeforeWriteStep(const BeforeWriteStep&) = delete;
  BeforeWriteStep& operator=(const BeforeWriteStep&) = delete;

  bool Ran() const {
    std::lock_guard lock(State().mutex);
    return State().ran;
  }

 private:
  struct Shared {
    std::mutex mutex;
    fs::WriteStep step = fs::WriteStep::kRename;
    std::string path;
    std::function<void()> action;
    bool ran = false;
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static void Observe(fs::WriteStep step, const std::string& path) {
    std::lock_guard lock(State().mutex);
    if (State().ran || step != State().step || path != State().path) return;
    State().ran = true;
    State().action();
  }

  fs::WriteObserver previous_ = nullptr;
};

}  // namespace zel::test
