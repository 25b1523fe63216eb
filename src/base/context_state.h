// The shared state behind Context handles. Private to base: the context
// functions and tests use it; everything else goes through Context.
//
// A context is a chain of ContextState nodes towards the background. Each
// node names the CancelState that decides when it ends (the nearest
// cancellable ancestor, or none). A CancelState knows its children only
// through listeners holding them weakly, and a child unregisters from its
// parent when it ends or is destroyed, so dropped children do not pile up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/cond_var.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::base::detail {

class CancelState : public std::enable_shared_from_this<CancelState> {
 public:
  // Called with the context's error and cause when it ends.
  using Listener = std::function<void(const Error& err, const Error& cause)>;

  explicit CancelState(std::optional<MonoTime> deadline) : deadline_(deadline) {}
  ~CancelState();
  CancelState(const CancelState&) = delete;
  CancelState& operator=(const CancelState&) = delete;

  // Links this state below parent: ending parent ends this one.
  void AttachTo(const std::shared_ptr<CancelState>& parent);
  // Keeps the deadline timer, stopped when this state ends or goes.
  void HoldTimer(std::unique_ptr<ClockTimer> timer);

  // Ends the context; false when it had ended already. Listeners run on the
  // calling thread before Cancel returns; a concurrent Cancel that loses
  // also returns only once they have run, so that after any Cancel returns
  // every descendant has ended.
  bool Cancel(const Error& err, const Error& cause);

  Error Err() const { return done_.load(std::memory_order_acquire) ? err_ : Error(); }
  Error Cause() const { return done_.load(std::memory_order_acquire) ? cause_ : Error(); }
  const std::optional<MonoTime>& Deadline() const { return deadline_; }

  void Wait() const;
  bool WaitFor(Duration timeout) const;

  // Adds fn to run when the context ends and returns its id; when it has
  // ended already, runs fn here and returns 0.
  uint64_t Register(Listener fn);
  // Removes a listener. True when it will never run. When it is running on
  // another thread, waits until it has returned (so what it uses may be
  // freed afterwards) and returns false.
  bool Unregister(uint64_t id);

  // Listeners still registered (tests check that nothing leaks).
  size_t ListenerCount() const;
  // Threads blocked in Wait or WaitFor now (tests wait for a waiter to block
  // instead of sleeping).
  size_t WaiterCount() const;

 private:
  const std::optional<MonoTime> deadline_;

  // err_ and cause_ are written once, before done_ is set, and never again.
  std::atomic<bool> done_{false};
  Error err_;
  Error cause_;

  // Lock order: a parent's mutex_ is never taken while a child's is held,
  // and no listener runs under mutex_.
  mutable Mutex mutex_;  // guards everything below
  mutable CondVar changed_;
  std::map<uint64_t, Listener> listeners_ GUARDED_BY(mutex_);
  uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  mutable size_t waiters_ GUARDED_BY(mutex_) = 0;  // threads inside Wait or WaitFor
  uint64_t firing_id_ GUARDED_BY(mutex_) = 0;      // the listener running now, 0 for none
  std::thread::id firing_thread_ GUARDED_BY(mutex_);
  bool propagated_ GUARDED_BY(mutex_) = false;  // every listener has run
  std::shared_ptr<CancelState> parent_ GUARDED_BY(mutex_);
  uint64_t parent_registration_ GUARDED_BY(mutex_) = 0;
  std::unique_ptr<ClockTimer> timer_ GUARDED_BY(mutex_);
};

struct ContextState {
  std::shared_ptr<const ContextState> Parent;  // towards the background, for values
  const ContextKeyBase* Key = nullptr;         // set on value nodes
  std::shared_ptr<const void> Value;
  std::shared_ptr<CancelState> Cancel;  // decides Err(); none for a context that never ends
};

}  // namespace quillmar::base::detail
