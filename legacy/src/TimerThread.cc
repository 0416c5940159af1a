/*
 * Runs a periodic timer whose handler executes on the thread that calls CheckSynchronize, not on
 * the worker thread. The worker in Execute paces the ticks: it raises fTickRequested, waits until
 * CheckSynchronize has served or dropped that request, then sleeps the interval. One mutex guards
 * the shared flags and settings, and one condition variable carries the wake-ups in both
 * directions. Without regular calls to CheckSynchronize no tick is delivered, and the worker stays
 * at its first request.
 */
#include "legacy/TimerThread.h"

#include <chrono>

#include "zel/platform/strings.h"

namespace zel::gov {

namespace {

// Indexed by the TThreadPriority value, so the order must follow the enum from tpIdle to
// tpTimeCritical; the names are also the saved text.
constexpr const char* kPrioridades[] = {"tpIdle",   "tpLowest",  "tpLower",       "tpNormal",
                                        "tpHigher", "tpHighest", "tpTimeCritical"};

}  // namespace

// The worker may run before the constructor returns, so the members Execute uses must be
// initialized before fTimerThread.
TThreadedTimer::TThreadedTimer() : fTimerThread([this] { Execute(); }) {}

TThreadedTimer::~TThreadedTimer() {
  {
    // Changed under the mutex so that the worker cannot test its condition, miss the notification
    // and sleep on, which would hang the join.
    std::lock_guard<std::mutex> lock(fMutex);
    fEnabled = false;
    fTerminated = true;
  }
  fCondition.notify_all();
  fTimerThread.join();
}

bool TThreadedTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fEnabled;
}

void TThreadedTimer::SetEnabled(bool aValue) {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fEnabled == aValue) return;
    fEnabled = aValue;
  }
  fCondition.notify_all();
}

std::uint16_t TThreadedTimer::Interval() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fInterval;
}

void TThreadedTimer::SetInterval(std::uint16_t aValue) {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fInterval == aValue) return;
    fInterval = aValue;
  }
  fCondition.notify_all();
}

TThreadPriority TThreadedTimer::Priority() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fThreadPriority;
}

void TThreadedTimer::SetThreadPriority(TThreadPriority aValue) {
  std::lock_guard<std::mutex> lock(fMutex);
  fThreadPriority = aValue;
}

void TThreadedTimer::SetOnTimer(TNotifyEvent aValue) {
  std::lock_guard<std::mutex> lock(fMutex);
  fOnTimer = std::move(aValue);
}

void TThreadedTimer::Timer() {
  TNotifyEvent handler;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    // Copied so the handler runs without the lock and may call the setters, even replace itself.
    handler = fOnTimer;
  }
  if (handler) handler(*this);
}

bool TThreadedTimer::CheckSynchronize(int aTimeoutMs) {
  {
    std::unique_lock<std::mutex> lock(fMutex);
    // A tick being run is taken: a handler that processes pending ticks
    // finds none (the worker asks again only once it has ended).
    fCondition.wait_for(lock, std::chrono::milliseconds(aTimeoutMs < 0 ? 0 : aTimeoutMs),
                        [this] { return (fTickRequested && !fTickRunning) || fTerminated; });
    // False means no handler ran: the wait timed out, the timer is ending, or this is a nested
    // call.
    if (!fTickRequested || fTickRunning) return false;
    if (!Running()) {
      // Stopped since the worker asked: the tick is dropped, not delivered late.
      fTickRequested = false;
      fCondition.notify_all();
      return false;
    }
    fTickRunning = true;
  }
  // Served also when the handler throws: the worker goes on.
  struct Served {
    TThreadedTimer& timer;
    ~Served() {
      {
        std::lock_guard<std::mutex> lock(timer.fMutex);
        timer.fTickRequested = false;
        timer.fTickRunning = false;
        ++timer.fTicksServed;
      }
      timer.fCondition.notify_all();
    }
  } served{*this};
  Timer();
  return true;
}

void TThreadedTimer::Execute() {
  std::unique_lock<std::mutex> lock(fMutex);
  for (;;) {
    // A first start asks for its tick at once, with no interval before it.
    fCondition.wait(lock, [this] { return fTerminated || Running(); });
    if (fTerminated) return;
    // Ask the owner for a tick and wait until it has run (or we are stopped).
    fTickRequested = true;
    fCondition.notify_all();
    fCondition.wait(lock, [this] { return fTerminated || !fTickRequested; });
    if (fTerminated) return;
    // Sleep the interval. A new interval starts again from its change; a
    // pause waits until resumed, then a full interval.
    std::uint16_t interval = fInterval;
    // Counted from the end of the served tick, so handler time lengthens the period. Changing 500
    // to 1000 after 300 ms puts the next request at about 1300 ms.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
    for (;;) {
      const bool woken = fCondition.wait_until(
          lock, until, [this, interval] { return fTerminated || !Running() || fInterval != interval; });
      if (fTerminated) return;
      // False means the deadline passed with nothing changed, so the next tick is due.
      if (!woken) break;
      if (!Running()) fCondition.wait(lock, [this] { return fTerminated || Running(); });
      if (fTerminated) return;
      interval = fInterval;
      until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
    }
  }
}

bool TThreadedTimer::TEST_TickPending() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fTickRequested;
}

std::string TThreadedTimer::SavedProperties() const {
  std::lock_guard<std::mutex> lock(fMutex);
  std::string text;
  if (fEnabled) text += "Enabled=True\r\n";
  if (fInterval != 500) text += "Interval=" + std::to_string(fInterval) + "\r\n";
  if (fThreadPriority != tpIdle) text += std::string("Priority=") + kPrioridades[fThreadPriority] + "\r\n";
  return text;
}

// A missing priority or interval keeps the current value, but a missing "Enabled" turns the timer
// off.
void TThreadedTimer::LoadProperties(const std::string& aText) {
  TStringList lines;
  lines.SetText(aText);
  std::string priority = lines.Values("Priority");
  for (int p = tpIdle; p <= tpTimeCritical; ++p) {
    if (priority == kPrioridades[p]) SetThreadPriority(static_cast<TThreadPriority>(p));
  }
  std::string interval = lines.Values("Interval");
  if (!interval.empty()) {
    try {
      // Text that is not a number, or overflows int, throws and is ignored; 70000 parses but fails
      // the range test.
      const int value = std::stoi(interval);
      if (value >= 0 && value <= 65535) SetInterval(static_cast<std::uint16_t>(value));
    } catch (const std::exception&) {
    }
  }
  // Comes last so that a timer switched on here starts with the loaded interval.
  SetEnabled(lines.Values("Enabled") == "True");
}

}  // namespace zel::gov
