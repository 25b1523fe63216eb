#include "base/task_group.h"

#include <cassert>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "base/uncaught_exception.h"

namespace quillmar::base {

struct TaskGroup::State {
  State(const Context& parent, size_t limit) : limit(limit) {
    std::tie(ctx, cancel) = WithCancelCause(parent);
  }

  // Starts fn on a thread of the group; mutex is held. Fails when no thread
  // could be started; the caller passes that to Fail once mutex is released.
  Result<void> StartLocked(std::function<Result<void>(const Context&)> fn);
  // Joins threads that have finished (each only has to leave its last lock).
  void JoinFinishedLocked();
  void Fail(const Error& err);

  Context ctx;
  CancelCauseFunc cancel;
  const size_t limit;

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  size_t running = 0;
  Error first_error;
  std::list<std::thread> threads;
  std::vector<std::list<std::thread>::iterator> finished;
};

Result<void> TaskGroup::State::StartLocked(std::function<Result<void>(const Context&)> fn) {
  ++running;
  auto it = threads.emplace(threads.end());
  try {
    // The thread reports itself under mutex, which is held until it is stored.
    *it = std::thread([this, it, fn = std::move(fn)]() mutable {
      Error err;
      try {
        Result<void> result = fn(ctx);
        if (!result) err = result.error();
      } catch (...) {
        err = detail::ErrorFromCurrentException();
      }
      fn = nullptr;
      if (err) Fail(err);
      std::lock_guard lock(mutex);
      --running;
      finished.push_back(it);
      changed.notify_all();
    });
  } catch (const std::system_error& e) {
    // Out of threads: the task fails like one that returned an error, and
    // Wait must not count it as running.
    --running;
    threads.erase(it);
    changed.notify_all();
    return Failf("start task: {}", e.what());
  }
  return {};
}

void TaskGroup::State::JoinFinishedLocked() {
  for (auto it : finished) {
    it->join();
    threads.erase(it);
  }
  finished.clear();
}

void TaskGroup::State::Fail(const Error& err) {
  {
    std::lock_guard lock(mutex);
    if (first_error) return;
    first_error = err;
  }
  cancel(err);
}

TaskGroup::TaskGroup(const Context& parent, size_t limit)
    : state_(std::make_shared<State>(parent, limit)) {}

// A caller that wants the group's error calls Wait itself; this one only
// makes sure no task outlives the group.
TaskGroup::~TaskGroup() { (void)Wait(); }

const Context& TaskGroup::context() const { return state_->ctx; }

void TaskGroup::Start(std::function<Result<void>(const Context&)> fn) {
  std::unique_lock lock(state_->mutex);
  state_->JoinFinishedLocked();
  state_->changed.wait(lock, [&] { return state_->limit == 0 || state_->running < state_->limit; });
  Result<void> started = state_->StartLocked(std::move(fn));
  lock.unlock();
  if (!started) state_->Fail(started.error());
}

bool TaskGroup::TryStart(std::function<Result<void>(const Context&)> fn) {
  std::unique_lock lock(state_->mutex);
  state_->JoinFinishedLocked();
  if (state_->limit != 0 && state_->running >= state_->limit) return false;
  Result<void> started = state_->StartLocked(std::move(fn));
  lock.unlock();
  if (!started) state_->Fail(started.error());
  return true;
}

Result<void> TaskGroup::Wait() {
  std::list<std::thread> threads;
  Error err;
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->running == 0; });
    threads = std::move(state_->threads);
    state_->threads.clear();
    state_->finished.clear();
    err = state_->first_error;
  }
  for (std::thread& thread : threads) thread.join();
  state_->cancel(err);
  if (err) return Fail(std::move(err));
  return {};
}

}  // namespace quillmar::base
