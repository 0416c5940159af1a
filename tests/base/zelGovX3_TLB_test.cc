/*
 * Checks that creating and destroying the two kinds of object, the main one and the utility one,
 * is serialized by one factory lock. The tests swap in their own server factories, which block,
 * throw or count, and so hold a creation open while other threads try theirs. Promises mark when a
 * creation has entered and when it may go on. The lock can be taken again by the thread that holds
 * it, so checks that it was released run on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "zelgov/zelGovX3_TLB.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Installs a utility-server factory for one test and restores the previous.
class ScopedUtilsFactory {
 public:
  // The setter returns the factory it replaces, so one call installs and saves. The destructor
  // puts it back even when an assertion leaves the test early.
  explicit ScopedUtilsFactory(GovUtilsFactory factory) : previous_(SetGovUtilsFactory(std::move(factory))) {}
  ~ScopedUtilsFactory() { SetGovUtilsFactory(std::move(previous_)); }

 private:
  GovUtilsFactory previous_;
};

class ScopedSignerFactory {
 public:
  explicit ScopedSignerFactory(GovSignerFactory factory) : previous_(SetGovSignerFactory(std::move(factory))) {}
  ~ScopedSignerFactory() { SetGovSignerFactory(std::move(previous_)); }

 private:
  GovSignerFactory previous_;
};

TEST(GovXFactoryTest, CreatesAndDestroysBothKinds) {
  std::unique_ptr<TzelGovX> govX = CreateGovX();
  ASSERT_NE(govX, nullptr);
  govX->PrintSettings().Copies = 2;
  DestroyGovX(std::move(govX));
  std::unique_ptr<TzelGovUtils> utils = CreateGovUtils();
  ASSERT_NE(utils, nullptr);
  EXPECT_EQ(utils->Czro("7", 3), "007");
  DestroyGovUtils(std::move(utils));
}

TEST(GovXFactoryTest, DestroyingNothingIsHarmless) {
  EXPECT_NO_THROW(DestroyGovX(nullptr));
  EXPECT_NO_THROW(DestroyGovUtils(nullptr));
  // The factory lock was let go: another thread can still create.
  auto made = std::async(std::launch::async, [] { return CreateGovUtils() != nullptr; });
  EXPECT_TRUE(made.get());
}

TEST(GovXFactoryTest, ConcurrentCreationsRunOneAfterTheOther) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> made{0};
  ScopedUtilsFactory scoped([&]() -> std::unique_ptr<govx::IUtils> {
    const int now = ++inside;
    // Keeps the highest number of creations seen at once. A failed exchange reloads seen, so the
    // loop ends when this value is stored or another thread has stored one at least as high.
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(2ms);
    ++made;
    --inside;
    return govx::NewUtils();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 5; ++i) DestroyGovUtils(CreateGovUtils());
    });
  }
  for (std::thread& t : threads) t.join();
  // 8 threads with 5 creations each make 40; a peak of 1 means no two overlapped.
  EXPECT_EQ(made.load(), 40);
  EXPECT_EQ(most.load(), 1);
}

TEST(GovXFactoryTest, OtherKindWaitsWhileACreationRuns) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ScopedUtilsFactory scoped([&]() -> std::unique_ptr<govx::IUtils> {
    entered.set_value();
    released.wait();
    return govx::NewUtils();
  });
  auto creating = std::async(std::launch::async, [] { return CreateGovUtils(); });
  entered.get_future().wait();
  std::atomic<bool> done{false};
  auto other = std::async(std::launch::async, [&] {
    DestroyGovX(CreateGovX());
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  // This has to be a non-fatal check: leaving the test here would skip set_value, and the
  // destructors of the async futures would wait for threads that are still blocked.
  EXPECT_FALSE(done.load());
  release.set_value();
  EXPECT_NE(creating.get(), nullptr);
  other.get();
  EXPECT_TRUE(done.load());
}

// The first creation blocks inside the server's constructor; the second must
// be seen waiting for the lock, not inside a constructor of its own.
TEST(GovXFactoryTest, CreateGovXWaitsWhileAnotherCreationHoldsTheLock) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<bool> firstLeft{false};
  std::atomic<bool> secondEntered{false};
  bool secondCameAfterFirst = false;
  ScopedSignerFactory scoped([&]() -> std::unique_ptr<govx::ISigner> {
    if (++calls == 1) {
      entered.set_value();
      released.wait();
      firstLeft = true;
    } else {
      // The plain bool is written on the second thread and read only after second.get(), which
      // orders the two accesses.
      secondCameAfterFirst = firstLeft.load();
      secondEntered = true;
    }
    return govx::NewSigner();
  });
  auto first = std::async(std::launch::async, [] { return CreateGovX(); });
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [] { return CreateGovX(); });
  // Either it waits for the lock or, without one, it gets in: no clock involved.
  while (TEST_FactoryLockWaiters() == 0 && !secondEntered.load()) std::this_thread::yield();
  EXPECT_FALSE(secondEntered.load());
  // The first creation holds the lock and is not counted as waiting, so the count is exactly 1.
  EXPECT_EQ(TEST_FactoryLockWaiters(), 1u);
  release.set_value();
  EXPECT_NE(first.get(), nullptr);
  EXPECT_NE(second.get(), nullptr);
  EXPECT_TRUE(secondCameAfterFirst);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(TEST_FactoryLockWaiters(), 0u);
}

TEST(GovXFactoryTest, LockIsReentrantForItsThread) {
  std::unique_ptr<TzelGovX> inner;
  ScopedUtilsFactory scoped([&]() -> std::unique_ptr<govx::IUtils> {
    // Runs while CreateGovUtils already holds the lock on this thread; a lock that is not
    // reentrant would block here against itself.
    inner = CreateGovX();  // a creation inside a creation
    return govx::NewUtils();
  });
  auto result = std::async(std::launch::async, [] { return CreateGovUtils(); });
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_NE(result.get(), nullptr);
  EXPECT_NE(inner, nullptr);
}

TEST(GovXFactoryTest, FailedCreationLeavesTheLockFree) {
  {
    // The block ends this factory's scope, so the second half creates with the previous factory,
    // which does not throw.
    ScopedUtilsFactory scoped([]() -> std::unique_ptr<govx::IUtils> { throw EOleException("Classe não registrada"); });
    try {
      CreateGovUtils();
      FAIL() << "no exception";
    } catch (const EOleException& e) {
      EXPECT_EQ(e.Message(), "Classe não registrada");
    }
  }
  // Another thread gets the lock: it was left although creation failed.
  auto next = std::async(std::launch::async, [] {
    DestroyGovUtils(CreateGovUtils());
    DestroyGovX(CreateGovX());
  });
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  // get() passes on an exception thrown in the thread, which wait_for alone would not show.
  next.get();
}

TEST(GovXFactoryTest, MainObjectFailsAtCreationWhenTheServerDoes) {
  GovSignerFactory previous =
      SetGovSignerFactory([]() -> std::unique_ptr<govx::ISigner> { throw EOleException("Classe não registrada"); });
  try {
    CreateGovX();
    // ADD_FAILURE lets the test go on to put the factory back; FAIL would return and leave the
    // throwing one installed for later tests.
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), "Classe não registrada");
  }
  SetGovSignerFactory(std::move(previous));
  auto next = std::async(std::launch::async, [] { DestroyGovX(CreateGovX()); });
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  next.get();
}

}  // namespace
}  // namespace zel
