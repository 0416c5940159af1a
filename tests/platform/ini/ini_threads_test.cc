// One INI object shared by threads: a read scope sees one committed version,
// and another thread's uncommitted writes are never seen, for the file-backed
// object and the in-memory one alike. Every case is bounded by a watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "../../support/temp_dir.h"
#include "zel/platform/ini.h"

namespace zel::ini {
namespace {

constexpr int kKeys = 20;

// Runs `work`, failing the test (and ending the program) when it hangs.
void Bounded(const char* what, const std::function<void()>& work) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << what << ": hung";
    std::abort();
  }
  done.get();
}

struct Kind {
  const char* name;
  std::function<std::unique_ptr<TCustomIniFile>(const std::string& path)> make;
};

const Kind kKinds[] = {
    {"TIniFile", [](const std::string& path) { return std::make_unique<TIniFile>(path); }},
    {"TMemIniFile", [](const std::string&) { return std::make_unique<TMemIniFile>(); }},
};

// A configuration of kKeys keys, all with the same value.
void Save(TCustomIniFile& ini, const std::string& value) {
  UpdateScope scope(ini);
  for (int k = 0; k < kKeys; ++k) ini.WriteString("CFG", "k" + std::to_string(k), value);
  scope.Commit();
}

// One thread saves configuration A and B in turn while another loads: each
// load sees one whole configuration.
TEST(IniThreads, ALoadSeesOneWholeSaveOfAnotherThread) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    test::TempDir dir;
    auto ini = kind.make(dir.File("shared.ini"));
    Save(*ini, "A");
    Bounded(kind.name, [&] {
      std::atomic<bool> stop{false};
      std::thread saver([&] {
        for (int i = 0; !stop; ++i) Save(*ini, i % 2 ? "A" : "B");
      });
      int mixed = 0;
      for (int load = 0; load < 300; ++load) {
        ReadScope scope(*ini);
        const std::string first = ini->ReadString("CFG", "k0", "");
        for (int k = 1; k < kKeys; ++k) {
          if (ini->ReadString("CFG", "k" + std::to_string(k), "") != first) {
            ++mixed;
            break;
          }
        }
      }
      stop = true;
      saver.join();
      EXPECT_EQ(mixed, 0);
    });
  }
}

// A reader, in a read scope or not, never sees the writes of another
// thread's open update scope; once that scope is cancelled, nobody ever does.
TEST(IniThreads, AnotherThreadsUncommittedWritesAreNeverSeen) {
  for (const Kind& kind : kKinds) {
    for (const bool inScope : {true, false}) {
      SCOPED_TRACE(std::string(kind.name) + (inScope ? " in a read scope" : " outside a scope"));
      test::TempDir dir;
      auto ini = kind.make(dir.File("shared.ini"));
      ini->WriteString("CFG", "k", "committed");
      Bounded(kind.name, [&] {
        std::latch written(1), read(1);
        std::thread updater([&] {
          UpdateScope scope(*ini);
          ini->WriteString("CFG", "k", "uncommitted");
          EXPECT_EQ(ini->ReadString("CFG", "k", ""), "uncommitted");  // its own writes
          written.count_down();
          read.wait();
        });  // left without Commit: cancelled
        written.wait();
        {
          std::unique_ptr<ReadScope> scope;
          if (inScope) scope = std::make_unique<ReadScope>(*ini);
          EXPECT_EQ(ini->ReadString("CFG", "k", ""), "committed");
          EXPECT_EQ(ini->ReadSectionValues("CFG"), std::vector<std::string>{"k=committed"});
        }
        read.count_down();
        updater.join();
        EXPECT_EQ(ini->ReadString("CFG", "k", ""), "committed");
      });
    }
  }
}

// A read scope keeps to its version while another thread commits, and sees
// the commit once it ends.
TEST(IniThreads, AReadScopeKeepsItsVersionWhileAnotherThreadCommits) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    test::TempDir dir;
    auto ini = kind.make(dir.File("shared.ini"));
    Save(*ini, "A");
    Bounded(kind.name, [&] {
      {
        ReadScope scope(*ini);
        EXPECT_EQ(ini->ReadString("CFG", "k0", ""), "A");
        std::thread([&] { Save(*ini, "B"); }).join();
        EXPECT_EQ(ini->ReadString("CFG", "k1", ""), "A");
      }
      EXPECT_EQ(ini->ReadString("CFG", "k1", ""), "B");
    });
  }
}

// A write of another thread while an update scope is open waits for the
// scope to end, and is neither taken into it nor lost: after a commit both
// writes are there; after a cancel only the other thread's.
TEST(IniThreads, AnotherThreadsWriteWaitsForTheOpenUpdateScope) {
  for (const Kind& kind : kKinds) {
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(std::string(kind.name) + (commit ? " committed" : " cancelled"));
      test::TempDir dir;
      auto ini = kind.make(dir.File("shared.ini"));
      Bounded(kind.name, [&] {
        std::atomic<bool> wrote{false};
        std::thread other;
        {
          UpdateScope scope(*ini);
          ini->WriteString("CFG", "mine", "1");
          other = std::thread([&] {
            ini->WriteString("CFG", "theirs", "2");
            wrote = true;
          });
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          EXPECT_FALSE(wrote) << "the other thread's write did not wait";
          EXPECT_EQ(ini->ReadString("CFG", "theirs", "none"), "none");
          if (commit) scope.Commit();
        }
        other.join();
        EXPECT_EQ(ini->ReadString("CFG", "mine", "none"), commit ? "1" : "none");
        EXPECT_EQ(ini->ReadString("CFG", "theirs", "none"), "2");
      });
    }
  }
}

}  // namespace
}  // namespace zel::ini
