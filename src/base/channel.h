// Channels between tasks: unbuffered (a send waits for its receiver) or
// buffered, closed once, received from until closed. Select waits on several
// channels and contexts at once. Timers and tickers deliver on channels too.
//
// A Channel is a copyable handle; copies share the channel.
//
// Semantics worth knowing:
// - A send case of a Select never fires on a closed channel (a plain Send
//   returns false instead); a Select whose cases can no longer fire waits
//   for its other cases, forever when there are none (so is Select({})).
// - Send(ctx)/Recv(ctx) check the context first: once it has ended they
//   neither send nor take a value, even one that is ready. Select chooses
//   at random among ready cases.
// - Values move under the channel's lock: T's move constructor and
//   assignment must not throw or use the channel.
// - A send or receive that can complete at once (a waiting peer, buffer room
//   or a buffered value) allocates nothing and does not register with its
//   context; only one that has to wait does.
// - A SelectCase belongs to one Select call; the value of a send case that
//   did not fire is destroyed with the case.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace quillmar::base {

namespace detail {
class SelectWaiter;
}  // namespace detail

// Send on a channel that is closed.
extern const Error kErrClosedChannel;  // "send on closed channel"

template <class T>
class Channel {
 public:
  // capacity 0: unbuffered, every send is a rendezvous with a receiver.
  explicit Channel(size_t capacity = 0);

  // Blocks until the value is taken (unbuffered) or queued; false when the
  // channel is or becomes closed first (the value is dropped).
  bool Send(T value) const;
  // As Send, but gives up when ctx ends: ctx.Err(), or kErrClosedChannel.
  Result<void> Send(const Context& ctx, T value) const;
  // Sends every value in order, as one Send each would, but waits at most
  // once: receivers take the values one by one without waking the sender
  // until the last is taken. Gives up when ctx ends (ctx.Err(); the values
  // taken by then stay delivered) or the channel closes (kErrClosedChannel).
  Result<void> SendAll(const Context& ctx, std::span<T> values) const;
  // Sends only if that needs no waiting (a waiting receiver, or buffer room).
  bool TrySend(T value) const;

  // The next value; nullopt once the channel is closed and drained.
  std::optional<T> Recv() const;
  // As Recv, but nullopt also when ctx ends first (check ctx.Err()).
  std::optional<T> Recv(const Context& ctx) const;
  // A value that is ready now, or nullopt.
  std::optional<T> TryRecv() const;

  // Closes the channel: receivers drain what is buffered and then get
  // nullopt, blocked senders give up. True for the call that closed it.
  bool Close() const;
  bool Closed() const;
  size_t Size() const;
  size_t Capacity() const;
  // Operations blocked on this channel now, plain calls and Select cases
  // alike; lets a test wait until a peer is blocked instead of sleeping.
  size_t WaitingSenders() const;
  size_t WaitingReceivers() const;
  // Waiting senders whose thread is asleep until a receiver takes their
  // values: an Offer counts only once its owner waits for it, not while it
  // works on (a test sees the sender settled, not just enrolled).
  size_t SleepingSenders() const;

  struct State;
  const std::shared_ptr<State>& SharedState() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// One case of a Select.
class SelectCase {
 public:
  class Impl;
  explicit SelectCase(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<Impl>& SharedImpl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// A SendAll split in two, so that the sender can work while receivers take
// the values: Start offers them and returns at once, and receivers take
// them straight from the caller's storage, which must stay alive and
// unchanged until Wait returns or the offer is destroyed (which withdraws
// what was not taken). The outcome is SendAll's: ctx.Err() once ctx ends
// (the values taken by then stay delivered), kErrClosedChannel when the
// channel closes first. One offer at a time (Start withdraws one still
// pending); an offer that waits registers with its context, one that
// completes at once does not.
template <class T>
class Offer {
 public:
  Offer() = default;
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;
  ~Offer() { Withdraw(); }

  // Offers values on ch; fails at once when ctx has ended or ch is closed.
  Result<void> Start(const Context& ctx, const Channel<T>& ch, std::span<T> values);
  // Waits until every value is taken, ctx ends or the channel closes; no
  // wait when nothing is offered.
  Result<void> Wait();
  // Values are offered and not all taken yet (as far as Wait knows).
  bool Pending() const { return waiter_ != nullptr; }

 private:
  void Withdraw();

  Context ctx_;
  std::shared_ptr<detail::SelectWaiter> waiter_;
  std::unique_ptr<SelectCase::Impl> done_;
  std::unique_ptr<SelectCase::Impl> send_;
  bool send_enrolled_ = false;
  const bool* closed_ = nullptr;  // the send case's flag
};

// Fires with a received value in out, or with out = nullopt when the
// channel is closed and drained.
template <class T>
SelectCase OnRecv(const Channel<T>& ch, std::optional<T>& out);
// Fires when value has been handed over; never fires on a closed channel.
template <class T>
SelectCase OnSend(const Channel<T>& ch, T value);
// Fires when ctx is done.
SelectCase OnDone(const Context& ctx);

// Waits until one case can proceed, performs exactly that one and returns its
// index. When several are ready at once the choice is fair (random).
size_t Select(std::vector<SelectCase> cases);
// Performs a case that is ready now, or returns nullopt without waiting.
std::optional<size_t> TrySelect(std::vector<SelectCase> cases);

}  // namespace quillmar::base

#include "base/channel_impl.h"  // IWYU pragma: export
