// The claim that makes a Select (and every blocking channel operation, a
// Select of its own) fire exactly one of its cases.
//
// A waiting operation leaves an entry on each channel it waits for, all
// pointing to one SelectWaiter. Whoever completes an operation first takes
// the waiter's claim: tentatively (Hold) while it checks the other side, then
// for good (Finish with the case that fired). A transfer between two waiting
// operations holds both claims, taken in address order, so two parties
// never wait for each other; claims are held only for a few instructions and
// never across a blocking call, so holding one spins briefly at most.
#pragma once

#include <atomic>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::base::detail {

class SelectWaiter {
 public:
  static constexpr int kFree = -1;
  static constexpr int kHeld = -2;

  // Takes the claim tentatively; false when it is already final.
  bool Hold();
  // Gives a tentative claim back.
  void Release() { claim_.store(kFree, std::memory_order_release); }
  // Makes a held claim final with the case that fired and wakes the owner.
  void Finish(int index);

  // The case that fired, or kFree while none has.
  int Outcome() const {
    int claim = claim_.load(std::memory_order_acquire);
    return claim >= 0 ? claim : kFree;
  }
  // Blocks until a case has fired and returns it.
  int Wait();
  // The owner is asleep in Wait, its case not yet fired.
  bool Sleeping() const { return sleeping_.load(std::memory_order_acquire); }
  // Makes a waiter that nothing refers to any more ready for another wait.
  void Reset() { claim_.store(kFree, std::memory_order_relaxed); }

 private:
  std::atomic<int> claim_{kFree};
  std::atomic<bool> sleeping_{false};
  Mutex mutex_;  // pairs with woken_ so that Finish cannot be missed
  CondVar woken_;
};

enum class PairHold { kBoth, kSelfFinal, kOtherFinal };

// Holds the claims of self and other (distinct waiters) together, or
// neither: reports which one was already final.
PairHold HoldPair(SelectWaiter& self, SelectWaiter& other);

}  // namespace quillmar::base::detail
