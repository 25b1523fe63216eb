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
  State(const Context& parent, size_t limit) : Limit(limit) {
    std::tie(Ctx, Cancel) = WithCancelCause(parent);
  }

  // Starts fn on a thread of the group; mutex is held. Fails when no thread
  // could be started; the caller passes that to Fail once mutex is released.
  Result<void> StartLocked(std::function<Result<void>(const Context&)> fn);
  // Joins threads that have finished (each only has to leave its last lock).
  void JoinFinishedLocked();
  void Fail(const Error& err);

  Context Ctx;
  CancelCauseFunc Cancel;
  const size_t Limit;

  std::mutex Mutex;  // guards everything below
  std::condition_variable Changed;
  size_t Running = 0;
  Error FirstError;
  std::list<std::thread> Threads;
  std::vector<std::list<std::thread>::iterator> Finished;
};

Result<void> TaskGroup::State::StartLocked(std::function<Result<void>(const Context&)> fn) {
  ++Running;
  auto it = Threads.emplace(Threads.end());
  try {
    // The thread reports itself under mutex, which is held until it is stored.
    *it = std::thread([this, it, fn = std::move(fn)]() mutable {
      Error err;
      try {
        Result<void> result = fn(Ctx);
        if (!result) err = result.error();
      } catch (...) {
        err = detail::ErrorFromCurrentException();
      }
      fn = nullptr;
      if (err) Fail(err);
      std::lock_guard lock(Mutex);
      --Running;
      Finished.push_back(it);
      Changed.notify_all();
    });
  } catch (const std::system_error& e) {
    // Out of threads: the task fails like one that returned an error, and
    // Wait must not count it as running.
    --Running;
    Threads.erase(it);
    Changed.notify_all();
    return Failf("start task: {}", e.what());
  }
  return {};
}

void TaskGroup::State::JoinFinishedLocked() {
  for (auto it : Finished) {
    it->join();
    Threads.erase(it);
  }
  Finished.clear();
}

void TaskGroup::State::Fail(const Error& err) {
  {
    std::lock_guard lock(Mutex);
    if (FirstError) return;
    FirstError = err;
  }
  Cancel(err);
}

TaskGroup::TaskGroup(const Context& parent, size_t limit)
    : state_(std::make_shared<State>(parent, limit)) {}

// A caller that wants the group's error calls Wait itself; this one only
// makes sure no task outlives the group.
TaskGroup::~TaskGroup() { (void)Wait(); }

const Context& TaskGroup::GroupContext() const { return state_->Ctx; }

void TaskGroup::Start(std::function<Result<void>(const Context&)> fn) {
  std::unique_lock lock(state_->Mutex);
  state_->JoinFinishedLocked();
  state_->Changed.wait(lock, [&] { return state_->Limit == 0 || state_->Running < state_->Limit; });
  Result<void> started = state_->StartLocked(std::move(fn));
  lock.unlock();
  if (!started) state_->Fail(started.error());
}

bool TaskGroup::TryStart(std::function<Result<void>(const Context&)> fn) {
  std::unique_lock lock(state_->Mutex);
  state_->JoinFinishedLocked();
  if (state_->Limit != 0 && state_->Running >= state_->Limit) return false;
  Result<void> started = state_->StartLocked(std::move(fn));
  lock.unlock();
  if (!started) state_->Fail(started.error());
  return true;
}

Result<void> TaskGroup::Wait() {
  std::list<std::thread> threads;
  Error err;
  {
    std::unique_lock lock(state_->Mutex);
    state_->Changed.wait(lock, [&] { return state_->Running == 0; });
    threads = std::move(state_->Threads);
    state_->Threads.clear();
    state_->Finished.clear();
    err = state_->FirstError;
  }
  for (std::thread& thread : threads) thread.join();
  state_->Cancel(err);
  if (err) return Fail(std::move(err));
  return {};
}

}  // namespace quillmar::base
