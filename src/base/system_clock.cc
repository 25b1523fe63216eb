// The real clock. All its timers share one thread, started at the first
// AfterFunc and joined when the program ends.
#include <atomic>
#include <system_error>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "base/timer_queue.h"

namespace quillmar::base {
namespace {

class RealClock : public Clock {
 public:
  RealClock() : queue_(std::make_shared<detail::TimerQueue>()) {}

  ~RealClock() override {
    stopping_.store(true);
    queue_->Wake();
    // A callback that ends the program runs on the timer thread itself; the
    // set detaches it then.
    thread_.JoinAll();
  }

  WallTime Now() const override { return std::chrono::system_clock::now(); }
  MonoTime Monotonic() const override { return std::chrono::steady_clock::now(); }

  std::unique_ptr<ClockTimer> AfterFunc(Duration d, std::function<void()> fn) const override {
    StartThread();
    return queue_->Add(Monotonic() + d, std::move(fn));
  }

 private:
  void StartThread() const {
    MutexLock lock(thread_mutex_);
    if (started_) return;
    Result<void> started = thread_.Start([this] { Run(); });
    if (!started) {
      // Timers that can never fire: the caller hears of it as from a failed
      // thread start.
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              started.error().Message());
    }
    started_ = true;
  }

  void Run() const {
    while (true) {
      auto [fn, due] = queue_->TakeDue(Monotonic());
      if (fn) {
        fn();
        continue;
      }
      if (stopping_.load()) return;
      queue_->WaitForWork([this] { return stopping_.load(); });
    }
  }

  std::shared_ptr<detail::TimerQueue> queue_;
  std::atomic<bool> stopping_{false};
  mutable Mutex thread_mutex_;  // guards started_
  mutable bool started_ GUARDED_BY(thread_mutex_) = false;
  // The timer thread, once started.
  mutable ThreadSet thread_;
};

}  // namespace

const Clock& SystemClock() {
  static const RealClock kClock;
  return kClock;
}

}  // namespace quillmar::base
