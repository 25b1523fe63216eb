#include "base/task.h"

#include <system_error>

#include "base/uncaught_exception.h"

namespace quillmar::base {

struct Task::State {
  Error Error;  // written by the task's thread, read after Join
};

Task Task::Start(std::function<void()> fn) {
  Task task;
  task.state_ = std::make_shared<State>();
  try {
    task.thread_ = std::thread([state = task.state_, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
        state->Error = detail::ErrorFromCurrentException();
      }
    });
  } catch (const std::system_error& e) {
    // Out of threads: a task that never ran, with the reason as its error.
    task.state_->Error = Errorf("start task: {}", e.what());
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
  if (thread_.joinable()) thread_.join();
}

bool Task::Joinable() const { return thread_.joinable(); }

Error Task::error() const {
  if (thread_.joinable() || !state_) return {};
  return state_->Error;
}

}  // namespace quillmar::base
