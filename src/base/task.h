// Tasks: threads with an owner that joins them, bounded groups of tasks,
// Once, WaitGroup, timers, tickers and a context-aware sleep.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace quillmar::base {

// A thread owned by its holder and joined by Join or the destructor. An
// exception escaping fn is caught and kept as the task's error (never
// std::terminate).
class Task {
 public:
  Task() = default;
  static Task Start(std::function<void()> fn);
  Task(Task&&) noexcept;
  Task& operator=(Task&&) noexcept;
  ~Task();

  void Join();
  bool Joinable() const;
  // After Join: the error of an exception that escaped fn, if any.
  Error error() const;

 private:
  struct State;
  std::thread thread_;
  std::shared_ptr<State> state_;
};

// Runs functions as tasks, at most `limit` at once (0 = no limit). The
// group's context ends when a function fails (with that error as its
// Cause) or Wait returns; Wait joins every task and fails with the first error.
// Exceptions become errors. A task calling Go on its own full group waits
// forever.
class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent = Background(), size_t limit = 0);
  ~TaskGroup();  // waits
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  const Context& context() const;
  // Blocks while `limit` tasks are running.
  void Go(std::function<Result<void>(const Context&)> fn);
  // Starts fn only if a slot is free now.
  bool TryGo(std::function<Result<void>(const Context&)> fn);
  Result<void> Wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Once {
 public:
  void Do(const std::function<void()>& fn);

 private:
  std::once_flag flag_;
};

class WaitGroup {
 public:
  void Add(int delta);
  void Done() { Add(-1); }
  void Wait();
  // False when ctx ended first.
  bool Wait(const Context& ctx);

 private:
  std::mutex mutex_;  // guards count_
  std::condition_variable zero_;
  long count_ = 0;
};

// A one-shot timer delivering the clock's wall time on C() (capacity 1).
// Stop and Reset also take back a time delivered but not yet received (and
// count it as pending), so no stale time is received after they return.
// The clock must outlive the timer.
class Timer {
 public:
  Timer(const Clock& clock, Duration d);
  ~Timer();
  const Channel<WallTime>& C() const { return channel_; }
  // True if the timer was pending (and is now stopped).
  bool Stop();
  // Stops and re-arms for d from now; true if it was pending.
  bool Reset(Duration d);

 private:
  // The channel comes first: the state is built with a handle to it.
  Channel<WallTime> channel_{1};
  struct State;
  std::shared_ptr<State> state_;
};

// Delivers the time every period (> 0) on C() (capacity 1; ticks a slow
// receiver misses are dropped). Stop and Reset drop a tick not yet received.
// The clock must outlive the ticker.
class Ticker {
 public:
  Ticker(const Clock& clock, Duration period);
  ~Ticker();
  const Channel<WallTime>& C() const { return channel_; }
  void Stop();
  void Reset(Duration period);

 private:
  // The channel comes first: the state is built with a handle to it.
  Channel<WallTime> channel_{1};
  struct State;
  std::shared_ptr<State> state_;
};

// Waits d on clock; ctx.Err() when ctx ends first.
Result<void> Sleep(const Context& ctx, Duration d, const Clock& clock = SystemClock());

}  // namespace quillmar::base
