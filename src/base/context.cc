#include "base/context.h"

#include <atomic>
#include <thread>

#include "base/cond_var.h"
#include "base/context_state.h"
#include "base/helper_threads.h"
#include "base/mutex.h"

namespace quillmar::base {

const Error kErrCanceled = New("context canceled");
const Error kErrDeadlineExceeded = New("context deadline exceeded");

using detail::CancelState;
using detail::ContextState;

namespace {

const std::shared_ptr<CancelState>& CancelOf(const Context& ctx) {
  static const std::shared_ptr<CancelState> kNone;
  return ctx.State() ? ctx.State()->Cancel : kNone;
}

// A new cancellable node below parent with the earlier of its own and the
// parent's deadline.
std::shared_ptr<ContextState> NewCancelNode(const Context& parent,
                                            std::optional<MonoTime> deadline) {
  std::optional<MonoTime> parent_deadline = parent.Deadline();
  if (!deadline || (parent_deadline && *parent_deadline < *deadline)) deadline = parent_deadline;
  auto node = std::make_shared<ContextState>();
  node->Parent = parent.State();
  node->Cancel = std::make_shared<CancelState>(deadline);
  if (const auto& parent_cancel = CancelOf(parent)) node->Cancel->AttachTo(parent_cancel);
  return node;
}

// Cancel functions hold the state weakly: once every Context of it is gone,
// nobody can observe it and it must be free to go.
CancelFunc PlainCancel(const std::shared_ptr<CancelState>& cancel) {
  return [weak = std::weak_ptr<CancelState>(cancel)] {
    if (auto state = weak.lock()) state->Cancel(kErrCanceled, kErrCanceled);
  };
}

}  // namespace

Context::Context() = default;

Error Context::Err() const {
  const auto& cancel = CancelOf(*this);
  return cancel ? cancel->Err() : Error();
}

Error Context::Cause() const {
  const auto& cancel = CancelOf(*this);
  return cancel ? cancel->Cause() : Error();
}

void Context::Wait() const {
  if (const auto& cancel = CancelOf(*this)) {
    cancel->Wait();
    return;
  }
  static Mutex never_mutex;
  static CondVar never;
  MutexLock lock(never_mutex);
  while (true) never.Wait(never_mutex);
}

bool Context::WaitFor(Duration timeout) const {
  if (const auto& cancel = CancelOf(*this)) return cancel->WaitFor(timeout);
  std::this_thread::sleep_for(timeout);
  return false;
}

std::optional<MonoTime> Context::Deadline() const {
  const auto& cancel = CancelOf(*this);
  return cancel ? cancel->Deadline() : std::nullopt;
}

const void* Context::LookupValue(const detail::ContextKeyBase* key) const {
  for (const ContextState* node = state_.get(); node != nullptr; node = node->Parent.get()) {
    if (node->Key == key) return node->Value.get();
  }
  return nullptr;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto node = NewCancelNode(parent, std::nullopt);
  CancelFunc cancel = PlainCancel(node->Cancel);
  return {Context(std::move(node)), std::move(cancel)};
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto node = NewCancelNode(parent, std::nullopt);
  CancelCauseFunc cancel = [weak = std::weak_ptr<CancelState>(node->Cancel)](Error cause) {
    if (auto state = weak.lock()) state->Cancel(kErrCanceled, cause ? cause : kErrCanceled);
  };
  return {Context(std::move(node)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, MonoTime deadline,
                                            const Clock& clock) {
  std::optional<MonoTime> parent_deadline = parent.Deadline();
  // The parent ends first anyway; a timer of our own would never matter.
  if (parent_deadline && *parent_deadline <= deadline) return WithCancel(parent);

  auto node = NewCancelNode(parent, deadline);
  CancelFunc cancel = PlainCancel(node->Cancel);
  Duration remaining = deadline - clock.Monotonic();
  if (remaining <= Duration::zero()) {
    node->Cancel->Cancel(kErrDeadlineExceeded, kErrDeadlineExceeded);
  } else if (!node->Cancel->Err()) {
    std::weak_ptr<CancelState> weak = node->Cancel;
    node->Cancel->HoldTimer(clock.AfterFunc(remaining, [weak] {
      if (auto state = weak.lock()) state->Cancel(kErrDeadlineExceeded, kErrDeadlineExceeded);
    }));
  }
  return {Context(std::move(node)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout,
                                           const Clock& clock) {
  return WithDeadline(parent, clock.Monotonic() + timeout, clock);
}

Context WithoutCancel(const Context& parent) {
  auto node = std::make_shared<ContextState>();
  node->Parent = parent.State();
  return Context(std::move(node));
}

namespace detail {

Context WithValueErased(const Context& parent, const ContextKeyBase* key,
                        std::shared_ptr<const void> value) {
  auto node = std::make_shared<ContextState>();
  node->Parent = parent.State();
  node->Key = key;
  node->Value = std::move(value);
  node->Cancel = CancelOf(parent);
  return Context(std::move(node));
}

DoneCallback::DoneCallback(const Context& ctx, std::function<void()> fn) {
  const auto& cancel = CancelOf(ctx);
  if (!cancel) return;
  id_ = cancel->Register([fn = std::move(fn)](const Error&, const Error&) { fn(); });
  if (id_ == 0) {
    ran_ = true;
  } else {
    cancel_ = cancel;
  }
}

DoneCallback::DoneCallback(DoneCallback&& other) noexcept
    : cancel_(std::move(other.cancel_)), id_(std::exchange(other.id_, 0)), ran_(other.ran_) {}

DoneCallback& DoneCallback::operator=(DoneCallback&& other) noexcept {
  if (this != &other) {
    Stop();
    cancel_ = std::move(other.cancel_);
    id_ = std::exchange(other.id_, 0);
    ran_ = other.ran_;
  }
  return *this;
}

bool DoneCallback::Stop() {
  if (!cancel_) return !ran_;
  if (!cancel_->Unregister(id_)) ran_ = true;
  cancel_.reset();
  id_ = 0;
  return !ran_;
}

}  // namespace detail

std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> fn) {
  struct Pending {
    enum { kWaiting, kStarted, kStopped };
    std::atomic<int> Status{kWaiting};
    std::function<void()> Fn;
  };
  auto pending = std::make_shared<Pending>();
  pending->Fn = std::move(fn);
  auto stop = [pending] {
    int expected = Pending::kWaiting;
    if (!pending->Status.compare_exchange_strong(expected, Pending::kStopped)) return false;
    pending->Fn = nullptr;
    return true;
  };
  const auto& cancel = CancelOf(ctx);
  if (!cancel) return stop;
  uint64_t id = cancel->Register([pending](const Error&, const Error&) {
    int expected = Pending::kWaiting;
    if (pending->Status.compare_exchange_strong(expected, Pending::kStarted)) {
      detail::RunOnOwnThread(std::move(pending->Fn));
    }
  });
  return [cancel, id, stop] {
    cancel->Unregister(id);
    return stop();
  };
}

}  // namespace quillmar::base
