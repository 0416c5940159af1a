// A timer whose ticks are timed by a worker thread but run on the thread
// that owns the timer: the worker asks for a tick and waits until the owner
// has run it (the owner calls CheckSynchronize from its loop), so handlers
// never overlap and never run on the worker.
//
// No tick starts once Enabled is false or Interval is 0; the first tick after
// the first start comes at once, then one every Interval milliseconds plus
// the handler's time; a new Interval counts from its change. Destroying the timer stops and joins the worker.
// Setters and CheckSynchronize belong to the owner's thread.
#pragma once

#include "legacy/zelGovExport.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zel::gov {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class ZEL_GOV_EXPORT TThreadedTimer {
 public:
  using TNotifyEvent = std::function<void(TThreadedTimer& Sender)>;

  TThreadedTimer();
  virtual ~TThreadedTimer();
  TThreadedTimer(const TThreadedTimer&) = delete;
  TThreadedTimer& operator=(const TThreadedTimer&) = delete;

  bool Enabled() const;
  void SetEnabled(bool aValue);
  std::uint16_t Interval() const;
  void SetInterval(std::uint16_t aValue);
  // Stored; the worker is not reprioritised by the system.
  TThreadPriority Priority() const;
  void SetThreadPriority(TThreadPriority aValue);
  void SetOnTimer(TNotifyEvent aValue);

  // Runs the tick the worker asked for, if any, waiting up to aTimeoutMs for
  // one; true when a handler ran (or would have, with no handler set). One
  // run per tick: called from a handler, it finds no tick (the next one is
  // asked for once the handler has returned) and returns false.
  bool CheckSynchronize(int aTimeoutMs = 0);

  // Test seam: the worker has asked for a tick that has not run yet.
  ZEL_GOV_NO_EXPORT bool TEST_TickPending() const;

  // The non-default properties as name=value lines, as a saved form keeps
  // them, and their reading back.
  std::string SavedProperties() const;
  void LoadProperties(const std::string& aText);

 protected:
  // Calls OnTimer with this timer as sender, when set.
  virtual void Timer();

 private:
  void Execute();
  bool Running() const { return fEnabled && fInterval != 0 && !fTerminated; }

  mutable std::mutex fMutex;
  std::condition_variable fCondition;
  bool fEnabled = false;
  std::uint16_t fInterval = 500;
  TThreadPriority fThreadPriority = tpIdle;
  TNotifyEvent fOnTimer;
  bool fTerminated = false;
  bool fTickRequested = false;
  bool fTickRunning = false;  // taken by CheckSynchronize, its handler running
  std::uint64_t fTicksServed = 0;
  std::thread fTimerThread;  // last: started once everything above exists
};

}  // namespace zel::gov
