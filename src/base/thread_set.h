// ThreadSet: the one owner of the threads the program starts for work that
// runs beside its caller. It starts each thread, knows which are still
// running, joins (reaps) finished ones as new ones start, and joins the rest
// when it goes, so no thread outlives what it uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"

namespace quillmar::base {

// The system gave no thread: "start thread: <the system's reason>". Owners
// that report the failure in their own words take the reason from here.
class ThreadStartError : public ErrorBase {
 public:
  explicit ThreadStartError(std::string reason) : reason_(std::move(reason)) {}
  // "start thread: <reason>".
  std::string Message() const override { return "start thread: " + reason_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

class ThreadSet {
 public:
  ThreadSet() = default;
  // Cancels the contexts it gave out, then joins every thread (JoinAll).
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  // Runs fn on a thread of its own, after reaping the threads that have
  // finished. Fails with a ThreadStartError, without running fn, when the
  // system gives no thread.
  // What fn captured is destroyed on its thread before the thread counts as
  // finished. An exception escaping fn ends the program, as on any thread;
  // owners that expect one catch it in fn.
  Result<void> Start(std::move_only_function<void()> fn);
  // As Start, with a child of ctx that ends when fn returns or the set is
  // destroyed (for work that must stop with its owner). An exception escaping
  // fn is logged.
  Result<void> Start(const Context& ctx, std::function<void(const Context&)> fn);

  // Threads not yet joined: running, or finished since the last reap.
  size_t Size() const;
  // Threads whose function has not returned yet.
  size_t Running() const;
  // Joins the threads that have finished (each only has to leave its last
  // step, so this is short).
  void Reap();
  // Joins every thread. A thread of the set that calls this (its owner went
  // away on it) is detached instead; it touches nothing of the set after its
  // function returns.
  void JoinAll();
  // Lets every thread go on unowned, joining none: only for a thread stuck
  // in a call the kernel may never return from, which owns all it uses.
  void Abandon();

 private:
  struct Entry {
    std::thread Thread;
    // Set by the thread once its function and captures are gone.
    std::shared_ptr<std::atomic<bool>> Finished;
    // Ends the context Start gave the thread; empty for plain threads.
    CancelFunc Cancel;
  };
  Result<void> StartEntry(std::move_only_function<void()> fn, CancelFunc cancel);
  // Joins the finished entries.
  void ReapLocked() REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace quillmar::base
