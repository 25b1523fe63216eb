#include "base/task_group.h"

#include <cassert>
#include <tuple>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "base/uncaught_exception.h"

namespace quillmar::base {

struct TaskGroup::State {
  State(const Context& parent, size_t limit) : Limit(limit) {
    std::tie(Ctx, Cancel) = WithCancelCause(parent);
  }

  // Starts fn on a thread of the group. Fails when no thread could be
  // started; the caller passes that to Fail once Mutex is released.
  Result<void> StartLocked(std::function<Result<void>(const Context&)> fn) REQUIRES(Mutex);
  void Fail(const Error& err);

  Context Ctx;
  CancelCauseFunc Cancel;
  const size_t Limit;
  // Joins finished threads as new ones start; Wait joins the rest. Has its
  // own lock, taken after Mutex.
  ThreadSet Threads;

  base::Mutex Mutex;
  CondVar Changed;
  size_t Running GUARDED_BY(Mutex) = 0;
  Error FirstError GUARDED_BY(Mutex);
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
    MutexLock lock(Mutex);
    --Running;
    Changed.NotifyAll();
  });
  if (!started) {
    // Out of threads: the task fails like one that returned an error, and
    // Wait must not count it as running.
    --Running;
    Changed.NotifyAll();
    const auto* reason = As<ThreadStartError>(started.error());
    return Failf("start task: {}",
                 reason != nullptr ? reason->Reason() : started.error().Message());
  }
  return {};
}

void TaskGroup::State::Fail(const Error& err) {
  {
    MutexLock lock(Mutex);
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
  MutexLock lock(state_->Mutex);
  while (state_->Limit != 0 && state_->Running >= state_->Limit) {
    state_->Changed.Wait(state_->Mutex);
  }
  Result<void> started = state_->StartLocked(std::move(fn));
  lock.Unlock();
  if (!started) state_->Fail(started.error());
}

bool TaskGroup::TryStart(std::function<Result<void>(const Context&)> fn) {
  MutexLock lock(state_->Mutex);
  if (state_->Limit != 0 && state_->Running >= state_->Limit) return false;
  Result<void> started = state_->StartLocked(std::move(fn));
  lock.Unlock();
  if (!started) state_->Fail(started.error());
  return true;
}

Result<void> TaskGroup::Wait() {
  Error err;
  {
    MutexLock lock(state_->Mutex);
    while (state_->Running != 0) state_->Changed.Wait(state_->Mutex);
    err = state_->FirstError;
  }
  state_->Threads.JoinAll();
  state_->Cancel(err);
  if (err) return Fail(std::move(err));
  return {};
}

}  // namespace quillmar::base
