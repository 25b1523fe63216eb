#include "base/context_state.h"

#include <chrono>

namespace quillmar::base::detail {

CancelState::~CancelState() {
  // No one else can reach this state any more; parent_ and timer_ are ours.
  if (parent_) parent_->Unregister(parent_registration_);
  if (timer_) timer_->Stop();
}

void CancelState::AttachTo(const std::shared_ptr<CancelState>& parent) {
  std::weak_ptr<CancelState> weak = weak_from_this();
  uint64_t id = parent->Register([weak](const Error& err, const Error& cause) {
    if (auto child = weak.lock()) child->Cancel(err, cause);
  });
  if (id == 0) return;  // the parent had ended, and so has this state
  MutexLock lock(mutex_);
  if (done_.load(std::memory_order_relaxed)) {
    // Ended between Register and here, before it knew its parent.
    lock.Unlock();
    parent->Unregister(id);
    return;
  }
  parent_ = parent;
  parent_registration_ = id;
}

void CancelState::HoldTimer(std::unique_ptr<ClockTimer> timer) {
  {
    MutexLock lock(mutex_);
    if (!done_.load(std::memory_order_relaxed)) {
      timer_ = std::move(timer);
      return;
    }
  }
  timer->Stop();
}

bool CancelState::Cancel(const Error& err, const Error& cause) {
  {
    MutexLock lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) {
      // A listener of this state cancelling it again must not wait for itself.
      if (firing_thread_ != std::this_thread::get_id()) {
        while (!propagated_) changed_.Wait(mutex_);
      }
      return false;
    }
    err_ = err;
    cause_ = cause ? cause : err;
    done_.store(true, std::memory_order_release);
    firing_thread_ = std::this_thread::get_id();
  }
  changed_.NotifyAll();

  MutexLock lock(mutex_);
  while (!listeners_.empty()) {
    auto node = listeners_.extract(listeners_.begin());
    firing_id_ = node.key();
    lock.Unlock();
    node.mapped()(err_, cause_);
    node.mapped() = nullptr;  // release what it holds outside the lock
    lock.Lock();
    firing_id_ = 0;
    changed_.NotifyAll();
  }
  propagated_ = true;
  firing_thread_ = {};
  std::shared_ptr<CancelState> parent = std::move(parent_);
  uint64_t registration = parent_registration_;
  std::unique_ptr<ClockTimer> timer = std::move(timer_);
  lock.Unlock();
  changed_.NotifyAll();

  if (parent) parent->Unregister(registration);
  if (timer) timer->Stop();
  return true;
}

void CancelState::Wait() const {
  MutexLock lock(mutex_);
  ++waiters_;
  while (!done_.load(std::memory_order_relaxed)) changed_.Wait(mutex_);
  --waiters_;
}

bool CancelState::WaitFor(Duration timeout) const {
  MutexLock lock(mutex_);
  ++waiters_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done_.load(std::memory_order_relaxed)) {
    if (!changed_.WaitUntil(mutex_, deadline)) break;
  }
  bool done = done_.load(std::memory_order_relaxed);
  --waiters_;
  return done;
}

uint64_t CancelState::Register(Listener fn) {
  {
    MutexLock lock(mutex_);
    if (!done_.load(std::memory_order_relaxed)) {
      uint64_t id = next_id_++;
      listeners_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn(err_, cause_);
  return 0;
}

bool CancelState::Unregister(uint64_t id) {
  if (id == 0) return false;
  MutexLock lock(mutex_);
  if (auto node = listeners_.extract(id)) {
    lock.Unlock();  // the listener is destroyed outside the lock
    return true;
  }
  if (firing_thread_ != std::this_thread::get_id()) {
    while (firing_id_ == id) changed_.Wait(mutex_);
  }
  return false;
}

size_t CancelState::ListenerCount() const {
  MutexLock lock(mutex_);
  return listeners_.size();
}

size_t CancelState::WaiterCount() const {
  MutexLock lock(mutex_);
  return waiters_;
}

}  // namespace quillmar::base::detail
