// Task: a thread with an owner that joins it. Every thread the program starts
// for a piece of work has one, so none outlives what it uses.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"

namespace quillmar::base {

class ThreadSet;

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
  // Holds the one thread; a pointer so that a Task moves.
  std::unique_ptr<ThreadSet> thread_;
  std::shared_ptr<State> state_;
};

}  // namespace quillmar::base
