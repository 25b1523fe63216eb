#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "base/channel.h"

namespace quillmar::base {

const Error kErrClosedChannel = New("send on closed channel");

namespace detail {
namespace {

size_t RandomBelow(size_t n) {
  thread_local std::minstd_rand random(std::random_device{}());
  return std::uniform_int_distribution<size_t>(0, n - 1)(random);
}

// A waiter for this thread's next wait. Channels and context callbacks drop
// their references before a wait returns, so a waiter only this thread still
// holds is reused instead of allocating one per wait.
std::shared_ptr<SelectWaiter> NewWaiter() {
  thread_local std::shared_ptr<SelectWaiter> spare;
  if (spare && spare.use_count() == 1) {
    // Pairs with the release of the last other reference.
    std::atomic_thread_fence(std::memory_order_acquire);
    spare->Reset();
    return spare;
  }
  spare = std::make_shared<SelectWaiter>();
  return spare;
}

}  // namespace

std::optional<size_t> RunSelect(std::span<SelectCase::Impl* const> cases, bool block, bool fair) {
  // Most selects have a handful of cases; keep their order off the heap.
  constexpr size_t kInline = 8;
  size_t inline_order[kInline];
  std::vector<size_t> heap_order;
  std::span<size_t> order(inline_order, std::min(cases.size(), kInline));
  if (cases.size() > kInline) {
    heap_order.resize(cases.size());
    order = heap_order;
  }
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (fair) {
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[RandomBelow(i)]);
  }
  std::shared_ptr<SelectWaiter> self = NewWaiter();
  // Each case is checked and enrolled under its channel's lock in one step,
  // so an operation that makes it ready later finds the entry: no wake-up is
  // lost between checking one case and enrolling in the next.
  size_t tried = 0;
  while (tried < order.size()) {
    size_t i = order[tried++];
    cases[i]->TryOrEnroll(self, static_cast<int>(i), block);
    if (self->Outcome() != SelectWaiter::kFree) break;
  }
  if (!block) {
    int outcome = self->Outcome();
    if (outcome == SelectWaiter::kFree) return std::nullopt;
    return static_cast<size_t>(outcome);
  }
  int outcome = self->Wait();
  for (size_t k = 0; k < tried; ++k) cases[order[k]]->Withdraw(*self);
  return static_cast<size_t>(outcome);
}

void DoneCase::TryOrEnroll(const std::shared_ptr<SelectWaiter>& self, int index, bool enroll) {
  if (ctx_.Done()) {
    if (self->Hold()) self->Finish(index);
    return;
  }
  if (!enroll) return;
  callback_ = DoneCallback(ctx_, [self, index] {
    if (self->Hold()) self->Finish(index);
  });
}

void DoneCase::Withdraw(const SelectWaiter&) { callback_.Stop(); }

}  // namespace detail

SelectCase OnDone(const Context& ctx) {
  return SelectCase(std::make_shared<detail::DoneCase>(ctx));
}

size_t Select(std::vector<SelectCase> cases) {
  std::vector<SelectCase::Impl*> impls;
  impls.reserve(cases.size());
  for (const SelectCase& c : cases) impls.push_back(c.SharedImpl().get());
  return *detail::RunSelect(impls, true, true);
}

std::optional<size_t> TrySelect(std::vector<SelectCase> cases) {
  std::vector<SelectCase::Impl*> impls;
  impls.reserve(cases.size());
  for (const SelectCase& c : cases) impls.push_back(c.SharedImpl().get());
  return detail::RunSelect(impls, false, true);
}

}  // namespace quillmar::base
