// Calls from the base government component's OnLog and from a certificate
// list's OnSetText: each handler reads properties, calls the same member
// again, replaces its own handler, calls another object, or hands the call
// to another thread and waits. Each cell works, hangs never, and every call
// gets its own result.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../support/watchdog.h"
#include "../support/temp_dir.h"
#include "legacy/zelCustomGov.h"
#include "legacy/zelUtils.h"

namespace zel::gov {
namespace {

using zel::test::TempDir;

using zel::test::Watchdog;

class Gov : public TzelCustomGov {
 public:
  // Called from this constructor, where virtual calls already reach the overrides below; during
  // the base's constructor they would not.
  Gov() { Initialize(); }
  std::string GetDefaultConfigFile() override { return "govreentry.ini"; }

 protected:
  void InitializeDefaults() override {}
};

// The values index kActionNames and kActions is their count, which bounds the loops; a new action
// goes before it, with its name at the same position.
enum Action { kRead, kSame, kReplace, kSetter, kOther, kThreadRead, kThreadSame, kActions };
const char* const kActionNames[] = {"lê",
                                    "chama o mesmo membro",
                                    "troca o próprio evento",
                                    "muda um valor",
                                    "chama outro objeto",
                                    "outro thread lê",
                                    "outro thread chama o mesmo membro"};

// Runs the work on another thread and blocks until it ends, so a lock held by the caller and
// needed by the work would hang the cell. An exception is carried back by hand, since one leaving
// a thread's function ends the program.
void OnThread(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread helper([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  helper.join();
  if (failure) std::rethrow_exception(failure);
}

class GovReentry : public ::testing::Test {
 protected:
  void SetUp() override { SetHostFolder(dir.Path()); }
  // Runs before the fixture's members are destroyed, so the host folder is reset while the
  // temporary one still exists.
  void TearDown() override { SetHostFolder(""); }
  TempDir dir;
};

TEST_F(GovReentry, OnLogTimesEveryCall) {
  for (int a = 0; a < kActions; ++a) {
    const std::string cell = std::string("OnLog x ") + kActionNames[a];
    Watchdog(cell, [&] {
      Gov gov;
      Gov other;
      gov.SetDiretorioLog(dir.Path() + "Log/");
      other.SetDiretorioLog(dir.Path() + "Outro/");
      std::vector<std::string> announced;
      int depth = 0;
      // The capture lives on the heap: a handler freed while it runs shows.
      gov.SetOnLog([&, tag = std::string(48, 'l')](const std::string&, const std::string& id, const std::string& f) {
        announced.push_back(id + "|" + f);
        // An index, not a reference: a nested call pushes to the same vector and may move its
        // elements.
        const std::size_t mine = announced.size() - 1;
        // A plain int serves even when the nested call comes from another thread, because the
        // outer handler is blocked in the join meanwhile.
        if (++depth > 1) {  // a handler that logs again ends its own loop
          --depth;
          return;
        }
        switch (static_cast<Action>(a)) {
          case kRead: EXPECT_EQ(gov.GetDiretorioLog(), dir.Path() + "Log/") << cell; break;
          case kSame: gov.Log("<dentro/>", "env", "2"); break;
          case kReplace:
            gov.SetOnLog([&announced](const std::string&, const std::string& id, const std::string& f) {
              announced.push_back("novo " + id + "|" + f);
            });
            break;
          case kSetter: gov.SetTimeOut(1234); break;
          case kOther: other.Log("<outro/>", "env", "3"); break;
          case kThreadRead: OnThread([&] { EXPECT_TRUE(static_cast<bool>(gov.GetOnLog())) << cell; }); break;
          case kThreadSame: OnThread([&] { gov.Log("<thread/>", "env", "4"); }); break;
          default: break;
        }
        // Reads the capture after the action: in the kReplace cell this handler has just been
        // replaced, and its captures must still be alive. It also marks the entry as finished, so
        // "1|file" becomes "1|filel".
        announced[mine] += tag.substr(0, 1);
        --depth;
      });
      const std::string path = gov.Log("<fora/>", "env", "1");
      // A failed ASSERT leaves only this cell's lambda; the loop goes on to the next action.
      ASSERT_FALSE(announced.empty()) << cell;
      // Each call is told its own file, and returns it.
      EXPECT_EQ(announced[0], "1|" + path + "l") << cell;
      // The outer call records first, so the nested one is entry 1, with its own id and a file
      // other than the outer call's.
      if (a == kSame || a == kThreadSame) {
        ASSERT_EQ(announced.size(), 2u) << cell;
        EXPECT_EQ(announced[1].substr(0, 2), a == kSame ? "2|" : "4|") << cell;
        EXPECT_NE(announced[1].substr(2), path) << cell;
      }
      if (a == kReplace) {
        // The replacement takes effect from the next call on: the first was still announced to the
        // old handler, as entry 0 shows.
        gov.Log("<depois/>", "env", "5");
        EXPECT_EQ(announced.back().substr(0, 7), "novo 5|") << cell;
      }
      if (a == kSetter) {
        EXPECT_EQ(gov.GetTimeOut(), 1234) << cell;
      }
    });
  }
}

// Same scheme as for OnLog, with the list's text in place of a log file. The handler gets the text
// as it was passed, while the list already holds it split into lines.
TEST_F(GovReentry, OnSetTextTimesEveryCall) {
  for (int a = 0; a < kActions; ++a) {
    const std::string cell = std::string("OnSetText x ") + kActionNames[a];
    Watchdog(cell, [&] {
      TzelCertString list;
      TzelCertString other;
      std::vector<std::string> seen;
      int depth = 0;
      list.SetOnSetText([&, tag = std::string(48, 't')](const std::string& text) {
        seen.push_back(text);
        const std::size_t mine = seen.size() - 1;
        if (++depth > 1) {
          --depth;
          return;
        }
        switch (static_cast<Action>(a)) {
          // The list already has the new text when the handler runs, and Text() ends every line
          // with CR LF, including the last, which was given without one.
          case kRead: EXPECT_EQ(list.Text(), "A\r\nB\r\n") << cell; break;
          case kSame: list.SetText("C"); break;
          case kReplace: list.SetOnSetText([&seen](const std::string& t) { seen.push_back("novo " + t); }); break;
          case kSetter: list.Add("Z"); break;
          case kOther: other.SetText("O"); break;
          // Two lines, A and B, read by another thread while SetText is still running on this one.
          case kThreadRead: OnThread([&] { EXPECT_EQ(list.Count(), 2) << cell; }); break;
          case kThreadSame: OnThread([&] { list.SetText("T"); }); break;
          default: break;
        }
        seen[mine] += tag.substr(0, 1);
        --depth;
      });
      list.SetText("A\r\nB");
      ASSERT_FALSE(seen.empty()) << cell;
      // The outer call's own text plus the "t" added at the handler's end, even when the action
      // has set another text in between.
      EXPECT_EQ(seen[0], "A\r\nBt") << cell;
      if (a == kReplace) {
        list.SetText("D");
        EXPECT_EQ(seen.back(), "novo D") << cell;
      }
      if (a == kOther) {
        EXPECT_EQ(other.Text(), "O\r\n") << cell;
      }
    });
  }
}

}  // namespace
}  // namespace zel::gov
