#include "base/task.h"

#include "base/thread_set.h"
#include "base/uncaught_exception.h"

namespace quillmar::base {

struct Task::State {
  Error Error;  // written by the task's thread, read after Join
};

Task Task::Start(std::function<void()> fn) {
  Task task;
  task.state_ = std::make_shared<State>();
  task.thread_ = std::make_unique<ThreadSet>();
  Result<void> started = task.thread_->Start([state = task.state_, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      state->Error = detail::ErrorFromCurrentException();
    }
  });
  if (!started) {
    // Out of threads: a task that never ran, with the reason as its error.
    const auto* reason = As<ThreadStartError>(started.error());
    task.state_->Error =
        Errorf("start task: {}", reason != nullptr ? reason->Reason() : started.error().Message());
  }
  return task;
}

Task::Task(Task&& other) noexcept = default;

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = std::move(other.thread_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Task::~Task() { Join(); }

void Task::Join() {
  if (thread_) thread_->JoinAll();
}

bool Task::Joinable() const { return thread_ && thread_->Size() > 0; }

Error Task::error() const {
  if (Joinable() || !state_) return {};
  return state_->Error;
}

}  // namespace quillmar::base
