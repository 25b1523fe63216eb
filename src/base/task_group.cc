#include "base/task_group.h"

#include <cassert>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "base/thread_set.h"
#include "base/uncaught_exception.h"

namespace quillmar::base {

struct TaskGroup::State {
  State(const Context& parent, size_t limit) : Limit(limit) {
    std::tie(Ctx, Cancel) = WithCancelCause(parent);
  }

  // Starts fn on a thread of the group; mutex is held. Fails when no thread
  // could be started; the caller passes that to Fail once mutex is released.
  Result<void> StartLocked(std::function<Result<void>(const Context&)> fn);
  void Fail(const Error& err);

  Context Ctx;
  CancelCauseFunc Cancel;
  const size_t Limit;
  // Joins finished threads as new ones start; Wait joins the rest. Has its
  // own lock, taken after Mutex.
  ThreadSet Threads;

  std::mutex Mutex;  // guards everything below
  std::condition_variable Changed;
  size_t Running = 0;
  Error FirstError;
};

Result<void> TaskGroup::State::StartLocked(std::function<Result<void>(const Context&)> fn) {
  ++Running;
  Result<void> started = Threads.Start([this, fn = std::move(fn)]() mutable {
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
    Changed.notify_all();
  });
  if (!started) {
    // Out of threads: the task fails like one that returned an error, and
    // Wait must not count it as running.
    --Running;
    Changed.notify_all();
    const auto* reason = As<ThreadStartError>(started.error());
    return Failf("start task: {}",
                 reason != nullptr ? reason->Reason() : started.error().Message());
  }
  return {};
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
  state_->Changed.wait(lock, [&] { return state_->Limit == 0 || state_->Running < state_->Limit; });
  Result<void> started = state_->StartLocked(std::move(fn));
  lock.unlock();
  if (!started) state_->Fail(started.error());
}

bool TaskGroup::TryStart(std::function<Result<void>(const Context&)> fn) {
  std::unique_lock lock(state_->Mutex);
  if (state_->Limit != 0 && state_->Running >= state_->Limit) return false;
  Result<void> started = state_->StartLocked(std::move(fn));
  lock.unlock();
  if (!started) state_->Fail(started.error());
  return true;
}

Result<void> TaskGroup::Wait() {
  Error err;
  {
    std::unique_lock lock(state_->Mutex);
    state_->Changed.wait(lock, [&] { return state_->Running == 0; });
    err = state_->FirstError;
  }
  state_->Threads.JoinAll();
  state_->Cancel(err);
  if (err) return Fail(std::move(err));
  return {};
}

}  // namespace quillmar::base
