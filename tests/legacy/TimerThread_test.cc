/*
 * Drives the timer from the test's own thread, which is also its owner: a worker asks for ticks,
 * and the handler runs inside CheckSynchronize on the calling thread, so plain int counters are
 * enough. The result tells whether a tick was delivered within the given milliseconds. Ticks that
 * must come get the long wait of Tick, while ticks that must stay away get a short one that has to
 * run out.
 */
#include "legacy/TimerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace zel::gov {
namespace {

// Waits (generously) for the worker's next request and runs it.
bool Tick(TThreadedTimer& t) { return t.CheckSynchronize(10000); }

TEST(TimerThread_test, a_new_timer_does_not_tick) {
  TThreadedTimer t;
  int ticks = 0;
  t.SetOnTimer([&](TThreadedTimer&) { ++ticks; });
  EXPECT_FALSE(t.Enabled());
  EXPECT_EQ(t.Interval(), 500);
  EXPECT_EQ(t.Priority(), tpIdle);
  EXPECT_FALSE(t.CheckSynchronize(50));
  // An interval of 0 keeps an enabled timer silent.
  t.SetInterval(0);
  t.SetEnabled(true);
  EXPECT_FALSE(t.CheckSynchronize(50));
  EXPECT_EQ(ticks, 0);
}

TEST(TimerThread_test, ticks_run_on_the_owner_thread_and_stop_when_disabled) {
  TThreadedTimer t;
  const auto owner = std::this_thread::get_id();
  int ticks = 0;
  t.SetOnTimer([&](TThreadedTimer& sender) {
    EXPECT_EQ(&sender, &t);
    EXPECT_EQ(std::this_thread::get_id(), owner);
    ++ticks;
  });
  t.SetInterval(1);
  t.SetEnabled(true);
  ASSERT_TRUE(Tick(t));
  ASSERT_TRUE(Tick(t));
  t.SetEnabled(false);
  // At an interval of 1 ms a request may already be waiting when the timer is disabled; it must be
  // dropped, not run here.
  EXPECT_FALSE(t.CheckSynchronize(30));
  EXPECT_EQ(ticks, 2);
  t.SetEnabled(true);
  EXPECT_TRUE(Tick(t));
  t.SetInterval(0);
  EXPECT_FALSE(t.CheckSynchronize(30));
  t.SetInterval(1);
  EXPECT_TRUE(Tick(t));
  // Two ticks at first, one after enabling again and one after the interval leaves 0.
  EXPECT_EQ(ticks, 4);
}

TEST(TimerThread_test, disabling_inside_a_handler_delivers_no_further_tick) {
  TThreadedTimer t;
  int ticks = 0;
  t.SetOnTimer([&](TThreadedTimer& sender) {
    ++ticks;
    sender.SetEnabled(false);
  });
  t.SetInterval(1);
  t.SetEnabled(true);
  ASSERT_TRUE(Tick(t));
  EXPECT_FALSE(t.CheckSynchronize(30));
  EXPECT_EQ(ticks, 1);
}

// A handler that throws ends its tick: the exception reaches the caller and
// the tick is not run again.
TEST(TimerThread_test, a_handler_that_throws_ends_its_tick) {
  TThreadedTimer t;
  int ticks = 0;
  t.SetOnTimer([&](TThreadedTimer&) {
    ++ticks;
    throw std::runtime_error("falhou");
  });
  // The first tick must come within Tick's 10 s, so it cannot wait for the interval; the next is a
  // minute away, and the 30 ms wait below could only see the failed tick run again.
  t.SetInterval(60000);
  t.SetEnabled(true);
  EXPECT_THROW(Tick(t), std::runtime_error);
  EXPECT_FALSE(t.TEST_TickPending());
  EXPECT_FALSE(t.CheckSynchronize(30));
  EXPECT_EQ(ticks, 1);
}

TEST(TimerThread_test, a_tick_pending_when_disabled_is_not_delivered) {
  TThreadedTimer t;
  int ticks = 0;
  t.SetOnTimer([&](TThreadedTimer&) { ++ticks; });
  t.SetInterval(1);
  t.SetEnabled(true);
  ASSERT_TRUE(Tick(t));
  // Waits for a request without running it, so that disabling meets one still undelivered.
  for (int i = 0; i < 10000 && !t.TEST_TickPending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(t.TEST_TickPending());
  t.SetEnabled(false);
  EXPECT_FALSE(t.CheckSynchronize(30));
  EXPECT_EQ(ticks, 1);
}

// A new interval counts from its change: changing it while the worker sleeps
// brings no tick at once (bounds from below only: a slow machine ticks later).
TEST(TimerThread_test, a_new_interval_counts_from_its_change) {
  TThreadedTimer t;
  t.SetInterval(1000);
  t.SetEnabled(true);
  ASSERT_TRUE(Tick(t));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker sleeps its interval
  const auto changed = std::chrono::steady_clock::now();
  t.SetInterval(1500);
  // Counted from the previous tick, the new interval would end about 1300 ms after the change, and
  // the old one about 800 ms after; the 1500 ms bound below rules out both.
  EXPECT_FALSE(t.CheckSynchronize(300));
  ASSERT_TRUE(Tick(t));
  EXPECT_GE(std::chrono::steady_clock::now() - changed, std::chrono::milliseconds(1500));
}

TEST(TimerThread_test, enabled_without_handler_runs_quietly) {
  TThreadedTimer t;
  t.SetInterval(1);
  t.SetEnabled(true);
  // True means a request was served, even with no handler to call.
  EXPECT_TRUE(Tick(t));
}

TEST(TimerThread_test, destroying_a_running_timer_joins_its_worker) {
  for (int i = 0; i < 20; ++i) {
    auto t = std::make_unique<TThreadedTimer>();
    t->SetInterval(1);
    t->SetEnabled(true);
    if (i % 2 == 0) Tick(*t);
    t.reset();  // with a tick pending or not
  }
}

TEST(TimerThread_test, saved_properties_leave_out_defaults) {
  TThreadedTimer t;
  EXPECT_EQ(t.SavedProperties(), "");
  t.SetInterval(1000);
  t.SetThreadPriority(tpNormal);
  t.SetEnabled(true);
  const std::string saved = t.SavedProperties();
  // The order is fixed, not that of the setters above, and each line ends with CR LF.
  EXPECT_EQ(saved, "Enabled=True\r\nInterval=1000\r\nPriority=tpNormal\r\n");
  TThreadedTimer r;
  r.LoadProperties(saved);
  EXPECT_TRUE(r.Enabled());
  EXPECT_EQ(r.Interval(), 1000);
  EXPECT_EQ(r.Priority(), tpNormal);
}

}  // namespace
}  // namespace zel::gov
