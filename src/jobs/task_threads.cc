#include "jobs/task_threads.h"

#include <algorithm>
#include <exception>
#include <string>

#include "base/log.h"

namespace quillmar::jobs {

void TaskThreads::Start(std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  // Join what has ended so that a long-lived manager keeps no dead threads.
  auto keep = std::partition(threads_.begin(), threads_.end(),
                             [](const OwnedThread& t) { return !t.finished->load(); });
  for (auto it = keep; it != threads_.end(); ++it) it->thread.join();
  threads_.erase(keep, threads_.end());
  threads_.push_back(
      OwnedThread{std::thread([fn = std::move(fn), finished] {
                    try {
                      fn();
                    } catch (const std::exception& e) {
                      base::LogError("jobs: task failed", {{"err", std::string(e.what())}});
                    }
                    finished->store(true);
                  }),
                  finished});
}

void TaskThreads::JoinAll() {
  std::vector<OwnedThread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (OwnedThread& t : threads) {
    if (!t.thread.joinable()) continue;
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();  // the last reference went away on one of our own tasks
    } else {
      t.thread.join();
    }
  }
}

}  // namespace quillmar::jobs
