// Implementation of the channel templates of channel.h; include channel.h.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/mutex.h"
#include "base/select_waiter.h"
#include "base/thread_annotations.h"

namespace quillmar::base {

// A case as the select engine sees it. Cases of one Select share a waiter;
// a case fires by finishing the waiter's claim with its index.
class SelectCase::Impl {
 public:
  virtual ~Impl() = default;
  // Performs the case now if it can (the outcome shows in self's claim).
  // Otherwise, with enroll, leaves an entry so that the operation that
  // later makes it ready performs it on self's behalf.
  virtual void TryOrEnroll(const std::shared_ptr<detail::SelectWaiter>& self, int index,
                           bool enroll) = 0;
  // Removes what TryOrEnroll left for self.
  virtual void Withdraw(const detail::SelectWaiter& self) = 0;
};

namespace detail {

// Tries the cases in order (shuffled first when fair); when none is ready
// and block is set, enrolls in all and waits. Returns the case that fired;
// nullopt only when not blocking and none was ready.
std::optional<size_t> RunSelect(std::span<SelectCase::Impl* const> cases, bool block, bool fair);

class DoneCase : public SelectCase::Impl {
 public:
  explicit DoneCase(Context ctx) : ctx_(std::move(ctx)) {}
  void TryOrEnroll(const std::shared_ptr<SelectWaiter>& self, int index, bool enroll) override;
  void Withdraw(const SelectWaiter& self) override;

 private:
  Context ctx_;
  DoneCallback callback_;
};

}  // namespace detail

template <class T>
struct Channel<T>::State {
  explicit State(size_t capacity) : Capacity(capacity) {}

  struct Receiver {
    std::shared_ptr<detail::SelectWaiter> Waiter;
    int Index;
    std::optional<T>* Out;
  };
  // A waiting send of Count values, handed over in order; *Next counts the
  // ones taken. The send fires when the last one is taken; a receiver that
  // takes an earlier one gives the sender's claim back, so the sender keeps
  // waiting (and stays where it is in the queue) without being woken.
  struct Sender {
    std::shared_ptr<detail::SelectWaiter> Waiter;
    int Index;
    T* Values;
    size_t Count;
    size_t* Next;
    // Set when the channel closes under a waiting Send; null for a Select
    // send case, which just never fires then.
    bool* Closed;
  };

  // Outcome of an operation tried without a waiter of its own.
  enum class Quick { kDone, kClosed, kWouldBlock };

  void Send(const std::shared_ptr<detail::SelectWaiter>& self, int index, T* values, size_t count,
            size_t& next, bool* closed_out, bool enroll);
  void Recv(const std::shared_ptr<detail::SelectWaiter>& self, int index, std::optional<T>& out,
            bool enroll);
  // Hands values[next...] to waiting receivers and into free buffer room
  // for as long as that needs no waiting; kDone once all are handed over.
  Quick TrySendQuick(T* values, size_t count, size_t& next);
  // Takes a value that is ready (or the end of a closed, drained channel)
  // into out: kDone; kWouldBlock when none is.
  Quick TryRecvQuick(std::optional<T>& out);
  void Withdraw(const detail::SelectWaiter& self);
  bool Close();

  // Moves the next value out of sender, whose claim the caller holds, and
  // gives the claim back or, for its last value, fires it. True when the
  // sender is done and its entry must go.
  static bool TakeFrom(const Sender& sender, std::optional<T>& out) {
    out = std::move(sender.Values[(*sender.Next)++]);
    if (*sender.Next < sender.Count) {
      sender.Waiter->Release();
      return false;
    }
    sender.Waiter->Finish(sender.Index);
    return true;
  }
  // After a buffered value was taken: the first sender waiting for room
  // fills the freed slot.
  void Refill(const detail::SelectWaiter* self) REQUIRES(Mutex) {
    while (!Senders.empty()) {
      Sender& sender = Senders.front();
      if (sender.Waiter.get() == self || !sender.Waiter->Hold()) {
        Senders.pop_front();
        continue;
      }
      std::optional<T> value;
      bool done = TakeFrom(sender, value);
      Buffer.push_back(std::move(*value));
      if (done) Senders.pop_front();
      break;
    }
  }

  const size_t Capacity;
  mutable base::Mutex Mutex;
  std::deque<T> Buffer GUARDED_BY(Mutex);
  bool Closed GUARDED_BY(Mutex) = false;
  // Waiting operations in arrival order. Receivers wait only while the
  // buffer is empty, senders only while it is full. Entries whose waiter has
  // fired elsewhere are skipped and dropped when met.
  std::deque<Receiver> Receivers GUARDED_BY(Mutex);
  std::deque<Sender> Senders GUARDED_BY(Mutex);
};

template <class T>
void Channel<T>::State::Send(const std::shared_ptr<detail::SelectWaiter>& self, int index,
                             T* values, size_t count, size_t& next, bool* closed_out, bool enroll) {
  MutexLock lock(Mutex);
  if (Closed) {
    if (closed_out != nullptr && self->Hold()) {
      *closed_out = true;
      self->Finish(index);
    }
    return;
  }
  for (size_t i = 0; i < Receivers.size() && next < count;) {
    // A Select may wait to receive from the channel it sends on; it cannot
    // meet itself.
    if (Receivers[i].Waiter == self) {
      ++i;
      continue;
    }
    Receiver receiver = Receivers[i];
    switch (detail::HoldPair(*self, *receiver.Waiter)) {
      case detail::PairHold::kSelfFinal:
        return;
      case detail::PairHold::kOtherFinal:
        Receivers.erase(Receivers.begin() + static_cast<ptrdiff_t>(i));
        continue;
      case detail::PairHold::kBoth:
        Receivers.erase(Receivers.begin() + static_cast<ptrdiff_t>(i));
        *receiver.Out = std::move(values[next++]);
        receiver.Waiter->Finish(receiver.Index);
        if (next == count) {
          self->Finish(index);
          return;
        }
        self->Release();
        continue;
    }
  }
  while (next < count && Buffer.size() < Capacity) {
    if (!self->Hold()) return;
    Buffer.push_back(std::move(values[next++]));
    if (next == count) {
      self->Finish(index);
      return;
    }
    self->Release();
  }
  if (enroll) Senders.push_back({self, index, values, count, &next, closed_out});
}

template <class T>
void Channel<T>::State::Recv(const std::shared_ptr<detail::SelectWaiter>& self, int index,
                             std::optional<T>& out, bool enroll) {
  MutexLock lock(Mutex);
  if (!Buffer.empty()) {
    if (!self->Hold()) return;
    out = std::move(Buffer.front());
    Buffer.pop_front();
    self->Finish(index);
    Refill(self.get());
    return;
  }
  if (Closed) {
    if (!self->Hold()) return;
    out.reset();
    self->Finish(index);
    return;
  }
  for (size_t i = 0; i < Senders.size();) {
    if (Senders[i].Waiter == self) {
      ++i;
      continue;
    }
    Sender sender = Senders[i];
    switch (detail::HoldPair(*self, *sender.Waiter)) {
      case detail::PairHold::kSelfFinal:
        return;
      case detail::PairHold::kOtherFinal:
        Senders.erase(Senders.begin() + static_cast<ptrdiff_t>(i));
        continue;
      case detail::PairHold::kBoth:
        if (TakeFrom(sender, out)) Senders.erase(Senders.begin() + static_cast<ptrdiff_t>(i));
        self->Finish(index);
        return;
    }
  }
  if (enroll) Receivers.push_back({self, index, &out});
}

template <class T>
typename Channel<T>::State::Quick Channel<T>::State::TrySendQuick(T* values, size_t count,
                                                                  size_t& next) {
  MutexLock lock(Mutex);
  if (Closed) return Quick::kClosed;
  while (next < count && !Receivers.empty()) {
    Receiver receiver = std::move(Receivers.front());
    Receivers.pop_front();
    if (!receiver.Waiter->Hold()) continue;  // fired elsewhere
    *receiver.Out = std::move(values[next++]);
    receiver.Waiter->Finish(receiver.Index);
  }
  while (next < count && Buffer.size() < Capacity) Buffer.push_back(std::move(values[next++]));
  return next == count ? Quick::kDone : Quick::kWouldBlock;
}

template <class T>
typename Channel<T>::State::Quick Channel<T>::State::TryRecvQuick(std::optional<T>& out) {
  MutexLock lock(Mutex);
  if (!Buffer.empty()) {
    out = std::move(Buffer.front());
    Buffer.pop_front();
    Refill(nullptr);
    return Quick::kDone;
  }
  if (Closed) {
    out.reset();
    return Quick::kDone;
  }
  while (!Senders.empty()) {
    Sender& sender = Senders.front();
    if (!sender.Waiter->Hold()) {
      Senders.pop_front();
      continue;
    }
    if (TakeFrom(sender, out)) Senders.pop_front();
    return Quick::kDone;
  }
  return Quick::kWouldBlock;
}

template <class T>
void Channel<T>::State::Withdraw(const detail::SelectWaiter& self) {
  MutexLock lock(Mutex);
  std::erase_if(Receivers, [&](const Receiver& r) { return r.Waiter.get() == &self; });
  std::erase_if(Senders, [&](const Sender& s) { return s.Waiter.get() == &self; });
}

template <class T>
bool Channel<T>::State::Close() {
  MutexLock lock(Mutex);
  if (Closed) return false;
  Closed = true;
  for (Receiver& receiver : Receivers) {
    if (!receiver.Waiter->Hold()) continue;
    receiver.Out->reset();
    receiver.Waiter->Finish(receiver.Index);
  }
  Receivers.clear();
  for (Sender& sender : Senders) {
    if (sender.Closed == nullptr || !sender.Waiter->Hold()) continue;
    *sender.Closed = true;
    sender.Waiter->Finish(sender.Index);
  }
  Senders.clear();
  return true;
}

namespace detail {

template <class T>
class RecvCase : public SelectCase::Impl {
 public:
  RecvCase(Channel<T> channel, std::optional<T>* out) : channel_(std::move(channel)), out_(out) {}
  void TryOrEnroll(const std::shared_ptr<SelectWaiter>& self, int index, bool enroll) override {
    channel_.SharedState()->Recv(self, index, *out_, enroll);
  }
  void Withdraw(const SelectWaiter& self) override { channel_.SharedState()->Withdraw(self); }

 private:
  Channel<T> channel_;
  std::optional<T>* out_;
};

template <class T>
class SendCase : public SelectCase::Impl {
 public:
  // give_up_on_close: a plain send, which ends when the channel closes;
  // a Select send case does not fire then.
  SendCase(Channel<T> channel, T value, bool give_up_on_close)
      : channel_(std::move(channel)),
        value_(std::move(value)),
        values_(&*value_),
        count_(1),
        give_up_on_close_(give_up_on_close) {}
  // Sends values in order, from values[next] on; fires once all are taken.
  SendCase(Channel<T> channel, std::span<T> values, size_t next)
      : channel_(std::move(channel)),
        values_(values.data()),
        count_(values.size()),
        next_(next),
        give_up_on_close_(true) {}
  void TryOrEnroll(const std::shared_ptr<SelectWaiter>& self, int index, bool enroll) override {
    channel_.SharedState()->Send(self, index, values_, count_, next_,
                                 give_up_on_close_ ? &closed_ : nullptr, enroll);
  }
  void Withdraw(const SelectWaiter& self) override { channel_.SharedState()->Withdraw(self); }
  // The case fired because the channel was closed.
  bool Closed() const { return closed_; }
  const bool* ClosedFlag() const { return &closed_; }

 private:
  Channel<T> channel_;
  std::optional<T> value_;
  T* values_;
  size_t count_;
  size_t next_ = 0;
  bool give_up_on_close_;
  bool closed_ = false;
};

}  // namespace detail

template <class T>
Channel<T>::Channel(size_t capacity) : state_(std::make_shared<State>(capacity)) {}

template <class T>
bool Channel<T>::Send(T value) const {
  size_t next = 0;
  switch (state_->TrySendQuick(&value, 1, next)) {
    case State::Quick::kDone:
      return true;
    case State::Quick::kClosed:
      return false;
    case State::Quick::kWouldBlock:
      break;
  }
  detail::SendCase<T> send(*this, std::move(value), true);
  SelectCase::Impl* cases[] = {&send};
  detail::RunSelect(cases, true, false);
  return !send.Closed();
}

template <class T>
Result<void> Channel<T>::Send(const Context& ctx, T value) const {
  return SendAll(ctx, std::span<T>(&value, 1));
}

template <class T>
Result<void> Channel<T>::SendAll(const Context& ctx, std::span<T> values) const {
  // The context goes first: once it has ended, nothing more is sent.
  if (ctx.Done()) return Fail(ctx.Err());
  size_t next = 0;
  switch (state_->TrySendQuick(values.data(), values.size(), next)) {
    case State::Quick::kDone:
      return {};
    case State::Quick::kClosed:
      return Fail(kErrClosedChannel);
    case State::Quick::kWouldBlock:
      break;
  }
  // Only now, about to wait, does the send listen to the context.
  detail::DoneCase done(ctx);
  detail::SendCase<T> send(*this, values, next);
  SelectCase::Impl* cases[] = {&done, &send};
  if (*detail::RunSelect(cases, true, false) == 0) return Fail(ctx.Err());
  if (send.Closed()) return Fail(kErrClosedChannel);
  return {};
}

template <class T>
bool Channel<T>::TrySend(T value) const {
  size_t next = 0;
  return state_->TrySendQuick(&value, 1, next) == State::Quick::kDone;
}

template <class T>
std::optional<T> Channel<T>::Recv() const {
  std::optional<T> out;
  if (state_->TryRecvQuick(out) == State::Quick::kDone) return out;
  detail::RecvCase<T> recv(*this, &out);
  SelectCase::Impl* cases[] = {&recv};
  detail::RunSelect(cases, true, false);
  return out;
}

template <class T>
std::optional<T> Channel<T>::Recv(const Context& ctx) const {
  if (ctx.Done()) return std::nullopt;
  std::optional<T> out;
  if (state_->TryRecvQuick(out) == State::Quick::kDone) return out;
  detail::DoneCase done(ctx);
  detail::RecvCase<T> recv(*this, &out);
  SelectCase::Impl* cases[] = {&done, &recv};
  if (*detail::RunSelect(cases, true, false) == 0) return std::nullopt;
  return out;
}

template <class T>
std::optional<T> Channel<T>::TryRecv() const {
  std::optional<T> out;
  state_->TryRecvQuick(out);
  return out;
}

template <class T>
bool Channel<T>::Close() const {
  return state_->Close();
}

template <class T>
bool Channel<T>::Closed() const {
  MutexLock lock(state_->Mutex);
  return state_->Closed;
}

template <class T>
size_t Channel<T>::Size() const {
  MutexLock lock(state_->Mutex);
  return state_->Buffer.size();
}

template <class T>
size_t Channel<T>::Capacity() const {
  return state_->Capacity;
}

// Entries whose waiter fired elsewhere are not waiting any more.
template <class T>
size_t Channel<T>::WaitingSenders() const {
  MutexLock lock(state_->Mutex);
  size_t waiting = 0;
  for (const auto& sender : state_->Senders) {
    if (sender.Waiter->Outcome() == detail::SelectWaiter::kFree) ++waiting;
  }
  return waiting;
}

template <class T>
size_t Channel<T>::SleepingSenders() const {
  MutexLock lock(state_->Mutex);
  size_t sleeping = 0;
  for (const auto& sender : state_->Senders) {
    if (sender.Waiter->Outcome() == detail::SelectWaiter::kFree && sender.Waiter->Sleeping()) {
      ++sleeping;
    }
  }
  return sleeping;
}

template <class T>
size_t Channel<T>::WaitingReceivers() const {
  MutexLock lock(state_->Mutex);
  size_t waiting = 0;
  for (const auto& receiver : state_->Receivers) {
    if (receiver.Waiter->Outcome() == detail::SelectWaiter::kFree) ++waiting;
  }
  return waiting;
}

template <class T>
Result<void> Offer<T>::Start(const Context& ctx, const Channel<T>& ch, std::span<T> values) {
  Withdraw();
  if (ctx.Done()) return Fail(ctx.Err());
  size_t next = 0;
  switch (ch.SharedState()->TrySendQuick(values.data(), values.size(), next)) {
    case Channel<T>::State::Quick::kDone:
      return {};
    case Channel<T>::State::Quick::kClosed:
      return Fail(kErrClosedChannel);
    case Channel<T>::State::Quick::kWouldBlock:
      break;
  }
  // As a blocking SendAll enrolls, without its wait: the context first, so
  // that an ended one fires before any value is offered.
  ctx_ = ctx;
  waiter_ = std::make_shared<detail::SelectWaiter>();
  done_ = std::make_unique<detail::DoneCase>(ctx);
  auto send = std::make_unique<detail::SendCase<T>>(ch, values, next);
  closed_ = send->ClosedFlag();
  send_ = std::move(send);
  done_->TryOrEnroll(waiter_, 0, true);
  if (waiter_->Outcome() == detail::SelectWaiter::kFree) {
    send_enrolled_ = true;
    send_->TryOrEnroll(waiter_, 1, true);
  }
  return {};
}

template <class T>
Result<void> Offer<T>::Wait() {
  if (waiter_ == nullptr) return {};
  int outcome = waiter_->Wait();
  Error err = outcome == 0 ? ctx_.Err() : *closed_ ? kErrClosedChannel : Error();
  Withdraw();
  if (err) return Fail(std::move(err));
  return {};
}

template <class T>
void Offer<T>::Withdraw() {
  if (waiter_ == nullptr) return;
  // The send goes first: once it is off the channel no receiver touches
  // the caller's values any more.
  if (send_enrolled_) send_->Withdraw(*waiter_);
  done_->Withdraw(*waiter_);
  send_.reset();
  done_.reset();
  waiter_.reset();
  send_enrolled_ = false;
  closed_ = nullptr;
  ctx_ = Context();
}

template <class T>
SelectCase OnRecv(const Channel<T>& ch, std::optional<T>& out) {
  return SelectCase(std::make_shared<detail::RecvCase<T>>(ch, &out));
}

template <class T>
SelectCase OnSend(const Channel<T>& ch, T value) {
  return SelectCase(std::make_shared<detail::SendCase<T>>(ch, std::move(value), false));
}

}  // namespace quillmar::base
