// Records the durability steps of the whole-file writers (fsync of the file,
// rename or link, fsync of the folder) while in scope, in the order they run.
#pragma once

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

}  // namespace zel::test
