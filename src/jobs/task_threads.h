// The threads the job manager starts (job runners, stall monitors, the
// close waiters), each owned until it is joined: finished ones when the next
// one starts, the rest when the manager goes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmar::jobs {

class TaskThreads {
 public:
  TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  ~TaskThreads() { JoinAll(); }

  // Runs fn on a thread of its own; an exception it throws is logged.
  void Start(std::function<void()> fn);
  // Joins every thread started so far. A thread that calls this (the last
  // owner of the manager went away on one of its own tasks) is detached
  // instead.
  void JoinAll();

 private:
  struct OwnedThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mu_;  // guards threads_
  std::vector<OwnedThread> threads_;
};

}  // namespace quillmar::jobs
