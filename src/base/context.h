// Context: cancellation, deadlines and request-scoped values, handed down
// every call that may block. A Context is a cheap copyable handle; copies
// share state. Children end when their parent ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace quillmar::base {

// Err() of a cancelled context: "context canceled".
extern const Error kErrCanceled;
// Err() of a context whose deadline passed: "context deadline exceeded".
extern const Error kErrDeadlineExceeded;

namespace detail {
struct ContextState;
class CancelState;
struct ContextKeyBase {
  ContextKeyBase() = default;
  ContextKeyBase(const ContextKeyBase&) = delete;
  ContextKeyBase& operator=(const ContextKeyBase&) = delete;
};
}  // namespace detail

// A private key for a context value; keys compare by address, so a key
// defined in one file cannot clash with another's.
//   inline const ContextKey<std::string> kTempDirKey;
template <class T>
class ContextKey : public detail::ContextKeyBase {};

class Context {
 public:
  // The background context: never done, no values.
  Context();

  // kErrCanceled or kErrDeadlineExceeded once done; no error before.
  Error Err() const;
  // The cause given to a cancel-with-cause, else Err().
  Error Cause() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // Blocks until done (forever for a context that cannot end).
  void Wait() const;
  // Blocks until done or the timeout (real time) passes; true when done.
  bool WaitFor(Duration timeout) const;
  // The deadline (on the context's clock), if any.
  std::optional<MonoTime> Deadline() const;

  // The innermost value stored under key, or nullptr.
  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(LookupValue(&key));
  }

  // Internal: the shared state, for channels and Select.
  const std::shared_ptr<detail::ContextState>& State() const { return state_; }
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}

 private:
  const void* LookupValue(const detail::ContextKeyBase* key) const;
  std::shared_ptr<detail::ContextState> state_;
};

inline Context Background() { return Context(); }

namespace detail {
// For base's own waiting code (Select, WaitGroup): runs fn on the thread
// that ends ctx, or at once on this thread when ctx has ended already; never
// for a context that cannot end. fn must be quick and must not block.
class DoneCallback {
 public:
  DoneCallback() = default;
  DoneCallback(const Context& ctx, std::function<void()> fn);
  DoneCallback(DoneCallback&& other) noexcept;
  DoneCallback& operator=(DoneCallback&& other) noexcept;
  ~DoneCallback() { Stop(); }

  // Unregisters fn. Once Stop returns, fn is not running (unless Stop is
  // called from fn itself) and never will; so fn may use what its owner
  // frees afterwards. True when fn has not run.
  bool Stop();

 private:
  std::shared_ptr<CancelState> cancel_;
  uint64_t id_ = 0;
  bool ran_ = false;
};
}  // namespace detail

using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(Error cause)>;

// A child that ends when cancel is called or the parent ends. Calling cancel
// again does nothing; cancel releases the child's registration with its parent.
// When any cancel returns, the context and all its descendants have ended.
// A child whose Contexts are all gone unregisters itself (and stops its
// deadline timer) even if cancel is never called; cancel functions hold the
// child weakly. A deadline is a time of the given clock, whose timer ends
// the context (inside FakeClock::Advance for a fake one).
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, MonoTime deadline,
                                            const Clock& clock = SystemClock());
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout,
                                           const Clock& clock = SystemClock());
// Keeps the parent's values but never ends.
Context WithoutCancel(const Context& parent);

namespace detail {
Context WithValueErased(const Context& parent, const ContextKeyBase* key,
                        std::shared_ptr<const void> value);
}

// A child holding value under key, shadowing any outer value of that key.
template <class T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return detail::WithValueErased(parent, &key, std::make_shared<const T>(std::move(value)));
}

// Runs fn on a thread of its own once ctx is done (at once if it already
// is). The returned stop function unregisters it; stop returns true when it
// kept fn from starting. Threads still running when the program ends are
// joined, so fn must not block forever.
std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> fn);

}  // namespace quillmar::base
