#include "base/helper_threads.h"

#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmar::base::detail {
namespace {

class HelperThreads {
 public:
  ~HelperThreads() {
    std::list<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads = std::move(running_);
      finished_.clear();
    }
    for (std::thread& thread : threads) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // the program is ending from one of these threads
      } else {
        thread.join();
      }
    }
  }

  void Run(std::function<void()> fn) {
    // Shared so that it survives a thread that cannot be started.
    auto shared_fn = std::make_shared<std::function<void()>>(std::move(fn));
    {
      std::lock_guard lock(mutex_);
      JoinFinishedLocked();
      auto it = running_.emplace(running_.end());
      try {
        // The new thread reports itself finished under mutex_, which is
        // held until it is stored.
        *it = std::thread([this, it, shared_fn] {
          (*shared_fn)();
          *shared_fn = nullptr;
          std::lock_guard lock(mutex_);
          finished_.push_back(it);
        });
        return;
      } catch (const std::system_error&) {
        running_.erase(it);
      }
    }
    // Out of threads: running fn here beats losing it.
    (*shared_fn)();
  }

 private:
  void JoinFinishedLocked() {
    // A finished thread only has to leave its last lock; the join is short.
    for (auto it : finished_) {
      it->join();
      running_.erase(it);
    }
    finished_.clear();
  }

  std::mutex mutex_;  // guards running_, finished_
  std::list<std::thread> running_;
  std::vector<std::list<std::thread>::iterator> finished_;
};

HelperThreads& Registry() {
  static HelperThreads registry;
  return registry;
}

}  // namespace

void RunOnOwnThread(std::function<void()> fn) { Registry().Run(std::move(fn)); }

}  // namespace quillmar::base::detail
