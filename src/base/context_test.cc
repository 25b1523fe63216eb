#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context_state.h"
#include "base/mutex.h"
#include "testing/eventually.h"

namespace quillmar::base {
namespace {

using namespace std::chrono_literals;

size_t ListenersOf(const Context& ctx) { return ctx.State()->Cancel->ListenerCount(); }
size_t WaitersOf(const Context& ctx) { return ctx.State()->Cancel->WaiterCount(); }

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx = Background();
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Cause());
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Deadline());
  EXPECT_FALSE(ctx.WaitFor(1ms));
}

TEST(ContextTest, ErrorTexts) {
  EXPECT_EQ(kErrCanceled.Message(), "context canceled");
  EXPECT_EQ(kErrDeadlineExceeded.Message(), "context deadline exceeded");
}

TEST(ContextTest, CancelEndsTheContextAndEveryDescendantButNotTheParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [ctx, cancel] = WithCancel(parent);
  static const ContextKey<int> kEy;
  Context valued = WithValue(ctx, kEy, 1);
  auto [grandchild, cancel_grandchild] = WithCancel(valued);
  auto [timed, cancel_timed] = WithTimeout(grandchild, 1h);

  cancel();
  for (const Context& c : {ctx, valued, grandchild, timed}) {
    EXPECT_EQ(c.Err(), kErrCanceled);
    EXPECT_EQ(c.Cause(), kErrCanceled);
    EXPECT_TRUE(c.WaitFor(0ms));
  }
  EXPECT_FALSE(parent.Err());
  cancel();  // again: nothing
  EXPECT_EQ(ctx.Err(), kErrCanceled);

  auto [late_child, cancel_late] = WithCancel(grandchild);
  EXPECT_EQ(late_child.Err(), kErrCanceled) << "child of an ended context starts ended";
}

TEST(ContextTest, CauseFollowsTheFirstCancellation) {
  const Error boom = New("boom");
  const Error later = New("later");
  struct Case {
    const char* Name;
    std::function<Error(const CancelCauseFunc& cancel_parent, const CancelCauseFunc& cancel_child)>
        Act;
    Error WantChildCause;
  };
  const Case cases[] = {
      {"cause given to the child",
       [&](auto&, auto& child) {
         child(boom);
         return Error();
       },
       boom},
      {"no cause given",
       [&](auto&, auto& child) {
         child(Error());
         return Error();
       },
       kErrCanceled},
      {"cause inherited from the parent",
       [&](auto& parent, auto&) {
         parent(boom);
         return Error();
       },
       boom},
      {"second cancellation ignored",
       [&](auto& parent, auto& child) {
         child(boom);
         parent(later);
         return Error();
       },
       boom},
  };
  for (const Case& c : cases) {
    auto [parent, cancel_parent] = WithCancelCause(Background());
    auto [child, cancel_child] = WithCancelCause(parent);
    static const ContextKey<int> kEy;
    Context below = WithValue(child, kEy, 7);
    c.Act(cancel_parent, cancel_child);
    EXPECT_EQ(child.Err(), kErrCanceled) << c.Name;
    EXPECT_EQ(child.Cause(), c.WantChildCause) << c.Name << ": " << child.Cause().Message();
    EXPECT_EQ(below.Cause(), c.WantChildCause) << c.Name << " (value child)";
  }
}

TEST(ContextTest, CauseIsEmptyUntilCancelled) {
  auto [ctx, cancel] = WithCancelCause(Background());
  EXPECT_FALSE(ctx.Cause());
  cancel(New("x"));
  EXPECT_EQ(ctx.Cause().Message(), "x");
}

TEST(ContextTest, DeadlineOnFakeClockEndsTheContextInsideAdvance) {
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 5s, clock);
  ASSERT_TRUE(ctx.Deadline());
  EXPECT_EQ(*ctx.Deadline(), clock.Monotonic() + 5s);
  auto [child, cancel_child] = WithCancel(ctx);
  EXPECT_EQ(child.Deadline(), ctx.Deadline()) << "a child reports its parent's deadline";

  clock.Advance(4999ms);
  EXPECT_FALSE(ctx.Err());
  clock.Advance(1ms);
  EXPECT_EQ(ctx.Err(), kErrDeadlineExceeded);
  EXPECT_EQ(ctx.Cause(), kErrDeadlineExceeded);
  EXPECT_EQ(child.Err(), kErrDeadlineExceeded);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(ContextTest, TheEarlierDeadlineWins) {
  FakeClock clock;
  const MonoTime now = clock.Monotonic();
  auto [parent, cancel_parent] = WithDeadline(Background(), now + 10s, clock);
  auto [later, cancel_later] = WithDeadline(parent, now + 20s, clock);
  auto [sooner, cancel_sooner] = WithDeadline(parent, now + 5s, clock);
  EXPECT_EQ(later.Deadline(), now + 10s);
  EXPECT_EQ(sooner.Deadline(), now + 5s);
  EXPECT_EQ(clock.PendingTimers(), 2u) << "a child ending after its parent needs no timer";

  clock.Advance(5s);
  EXPECT_EQ(sooner.Err(), kErrDeadlineExceeded);
  EXPECT_FALSE(parent.Err());
  EXPECT_FALSE(later.Err());
  clock.Advance(5s);
  EXPECT_EQ(later.Err(), kErrDeadlineExceeded);
}

TEST(ContextTest, PassedDeadlineEndsAtOnceWithoutATimer) {
  FakeClock clock;
  for (Duration timeout : {Duration(0), Duration(-1s)}) {
    auto [ctx, cancel] = WithTimeout(Background(), timeout, clock);
    EXPECT_EQ(ctx.Err(), kErrDeadlineExceeded) << timeout.count();
  }
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(ContextTest, CancelBeforeTheDeadlineStopsTheTimer) {
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 1s, clock);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  cancel();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(2s);
  EXPECT_EQ(ctx.Err(), kErrCanceled);
}

TEST(ContextTest, DeadlineOnTheSystemClock) {
  auto [ctx, cancel] = WithTimeout(Background(), 5ms);
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_EQ(ctx.Err(), kErrDeadlineExceeded);
}

inline const ContextKey<std::string> kName;
inline const ContextKey<std::string> kOtherName;
inline const ContextKey<int> kCount;

TEST(ContextTest, ValuesAreFoundThroughEveryKindOfChildAndShadowed) {
  Context outer = WithValue(WithValue(Background(), kName, std::string("outer")), kCount, 1);
  auto [cancellable, cancel] = WithCancel(outer);
  Context inner = WithValue(cancellable, kName, std::string("inner"));
  Context detached = WithoutCancel(inner);
  FakeClock clock;
  auto [timed, cancel_timed] = WithTimeout(detached, 1s, clock);

  struct Case {
    const char* Name;
    Context Ctx;
    const char* WantName;  // nullptr: absent
    int WantCount;         // 0: absent
  };
  const Case cases[] = {
      {"background", Background(), nullptr, 0}, {"outer", outer, "outer", 1},
      {"cancellable", cancellable, "outer", 1}, {"inner", inner, "inner", 1},
      {"without cancel", detached, "inner", 1}, {"timed", timed, "inner", 1},
  };
  for (const Case& c : cases) {
    const std::string* name = c.Ctx.Value(kName);
    if (c.WantName == nullptr) {
      EXPECT_EQ(name, nullptr) << c.Name;
    } else {
      ASSERT_NE(name, nullptr) << c.Name;
      EXPECT_EQ(*name, c.WantName) << c.Name;
    }
    const int* count = c.Ctx.Value(kCount);
    EXPECT_EQ(count ? *count : 0, c.WantCount) << c.Name;
    EXPECT_EQ(c.Ctx.Value(kOtherName), nullptr)
        << c.Name << ": a key of the same type is another key";
  }
  cancel();
  EXPECT_EQ(inner.Err(), kErrCanceled) << "a value child ends with its parent";
}

TEST(ContextTest, WithoutCancelNeverEnds) {
  FakeClock clock;
  auto [parent, cancel] = WithTimeout(Background(), 1s, clock);
  Context detached = WithoutCancel(parent);
  auto [child, cancel_child] = WithCancel(detached);
  cancel();
  EXPECT_EQ(parent.Err(), kErrCanceled);
  EXPECT_FALSE(detached.Err());
  EXPECT_FALSE(detached.Deadline());
  EXPECT_FALSE(child.Err());
  cancel_child();
  EXPECT_TRUE(child.Err());
}

TEST(ContextTest, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> woke{false};
  std::thread waiter([&, ctx = ctx] {
    ctx.Wait();
    woke = true;
  });
  // Blocked, or (wrongly) returned: either way the answer is final.
  EXPECT_TRUE(testing::Eventually([&] { return WaitersOf(ctx) == 1 || woke.load(); }));
  EXPECT_FALSE(woke.load());
  cancel();
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(WaitersOf(ctx), 0u);
}

// Children whose handles are all gone must not stay registered with a
// long-lived parent (or keep a timer armed).
TEST(ContextTest, DroppedChildrenLeaveNoRegistrationBehind) {
  auto [parent, cancel] = WithCancel(Background());
  FakeClock clock;
  std::vector<CancelFunc> kept_cancels;
  for (int i = 0; i < 200; ++i) {
    auto [child, child_cancel] = WithCancel(parent);
    auto [timed, timed_cancel] = WithTimeout(child, 1h, clock);
    auto [with_cause, cause_cancel] = WithCancelCause(timed);
    if (i % 2 == 0) kept_cancels.push_back(child_cancel);  // a held cancel function is no handle
  }
  EXPECT_EQ(ListenersOf(parent), 0u);
  EXPECT_EQ(clock.PendingTimers(), 0u);
  for (auto& c : kept_cancels) c();  // harmless once the child is gone

  auto [kept, kept_cancel] = WithCancel(parent);
  EXPECT_EQ(ListenersOf(parent), 1u);
  kept_cancel();
  EXPECT_EQ(ListenersOf(parent), 0u) << "cancel releases the registration";
}

// Many threads cancel while others keep creating children and waiting on
// them. Every cancel call returns only when every descendant has ended.
TEST(ContextTest, ConcurrentCancelEndsEveryDescendantBeforeReturning) {
  for (int round = 0; round < 10; ++round) {
    auto [root, cancel_root] = WithCancel(Background());
    constexpr int kCreators = 4;
    constexpr int kCancellers = 4;
    std::vector<std::vector<Context>> made(kCreators);
    std::latch start(kCreators + kCancellers);
    std::atomic<bool> cancelled{false};
    std::atomic<int> failures{0};
    base::Mutex waiters_mutex;
    std::vector<std::thread> waiters;
    std::vector<std::thread> threads;
    for (int t = 0; t < kCreators; ++t) {
      threads.emplace_back([&, t, root = root] {
        start.arrive_and_wait();
        Context parent = root;
        for (int i = 0; i < 200; ++i) {
          bool after = cancelled.load();
          auto [child, cancel_child] = WithCancel(i % 3 == 0 ? root : parent);
          if (after && !child.Err()) ++failures;  // created below an ended context
          made[t].push_back(child);
          if (i % 7 == 0) parent = child;
          if (i % 50 == 49) {
            // Waiting on a child: the wait must end once the root is cancelled.
            base::MutexLock lock(waiters_mutex);
            waiters.emplace_back([child] { child.Wait(); });
          }
        }
      });
    }
    std::vector<CancelFunc> cancels(kCancellers, cancel_root);
    for (int t = 0; t < kCancellers; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        std::this_thread::yield();
        cancels[t]();
        cancelled = true;
      });
    }
    for (auto& thread : threads) thread.join();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
    for (const auto& contexts : made) {
      for (const Context& c : contexts) ASSERT_EQ(c.Err(), kErrCanceled) << "round " << round;
    }
    EXPECT_EQ(ListenersOf(root), 0u);
  }
}

TEST(ContextTest, LosingCancelReturnsOnlyAfterThePropagation) {
  for (int round = 0; round < 50; ++round) {
    auto [root, cancel] = WithCancel(Background());
    std::vector<Context> children;
    for (int i = 0; i < 100; ++i) children.push_back(WithCancel(root).first);
    std::latch start(3);
    std::atomic<int> unfinished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, cancel = cancel] {
        start.arrive_and_wait();
        cancel();
        for (const Context& c : children) {
          if (!c.Err()) ++unfinished;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(unfinished.load(), 0) << "round " << round;
  }
}

TEST(ContextAfterFuncTest, RunsOnAnotherThreadOnceTheContextEnds) {
  auto [ctx, cancel] = WithCancel(Background());
  std::promise<std::thread::id> ran;
  auto stop = AfterFunc(ctx, [&] { ran.set_value(std::this_thread::get_id()); });
  auto future = ran.get_future();
  // Only the context's end starts it: it waits as a listener until then.
  EXPECT_EQ(ListenersOf(ctx), 1u);
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  cancel();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
  EXPECT_FALSE(stop()) << "stop after it started";
}

TEST(ContextAfterFuncTest, StopKeepsItFromRunning) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> ran{false};
  auto token = std::make_shared<int>(0);  // lives as long as the function does
  std::weak_ptr<int> function_alive = token;
  auto stop = AfterFunc(ctx, [&, token = std::move(token)] { ran = true; });
  EXPECT_TRUE(stop());
  EXPECT_FALSE(stop()) << "second stop";
  EXPECT_EQ(ListenersOf(ctx), 0u);
  // Nothing is left that could run it: the function itself is gone.
  EXPECT_TRUE(function_alive.expired());
  cancel();
  EXPECT_FALSE(ran.load());

  auto stop_background = AfterFunc(Background(), [&] { ran = true; });
  EXPECT_TRUE(stop_background());
}

TEST(ContextAfterFuncTest, RunsAtOnceOnAnEndedContext) {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  std::promise<void> ran;
  auto stop = AfterFunc(ctx, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(stop());
}

// stop racing the cancel: fn runs exactly when stop reports it did not keep
// it from starting.
TEST(ContextAfterFuncTest, StopRacingTheFireDecidesExactlyOnce) {
  constexpr int kRounds = 200;
  std::atomic<int> runs{0};
  int failed_stops = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto [ctx, cancel] = WithCancel(Background());
    auto stop = AfterFunc(ctx, [&] { ++runs; });
    bool stopped = false;
    std::latch start(2);
    std::thread canceller([&, cancel = cancel] {
      start.arrive_and_wait();
      cancel();
    });
    start.arrive_and_wait();
    stopped = stop();
    canceller.join();
    if (!stopped) ++failed_stops;
  }
  EXPECT_TRUE(testing::Eventually([&] { return runs.load() >= failed_stops; }));
  EXPECT_EQ(runs.load(), failed_stops);
}

}  // namespace
}  // namespace quillmar::base
