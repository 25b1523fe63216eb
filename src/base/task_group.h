// TaskGroup: a bounded set of tasks that share one context and one outcome,
// for work that fans out and must stop as a whole at the first failure.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/context.h"
#include "base/result.h"

namespace quillmar::base {

// Runs functions as tasks, at most `limit` at once (0 = no limit). The
// group's context ends when a function fails (with that error as its
// Cause) or Wait returns; Wait joins every task and fails with the first error.
// Exceptions become errors. A task calling Start on its own full group waits
// forever.
class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent = Background(), size_t limit = 0);
  ~TaskGroup();  // waits
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  const Context& GroupContext() const;
  // Blocks while `limit` tasks are running.
  void Start(std::function<Result<void>(const Context&)> fn);
  // Starts fn only if a slot is free now.
  bool TryStart(std::function<Result<void>(const Context&)> fn);
  Result<void> Wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmar::base
