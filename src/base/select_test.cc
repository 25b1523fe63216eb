#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/timer.h"
#include "testing/eventually.h"

namespace quillmar::base {
namespace {

using namespace std::chrono_literals;

TEST(SelectTest, TrySelectPerformsOnlyWhatIsReadyNow) {
  Channel<int> empty;
  Channel<int> full(1);
  ASSERT_TRUE(full.TrySend(1));
  std::optional<int> got;
  EXPECT_EQ(TrySelect({OnRecv(empty, got), OnSend(full, 2)}), std::nullopt);

  Channel<int> ready(1);
  ASSERT_TRUE(ready.TrySend(9));
  EXPECT_EQ(TrySelect({OnRecv(empty, got), OnSend(full, 2), OnRecv(ready, got)}), 2u);
  EXPECT_EQ(got, 9);
  EXPECT_EQ(full.Size(), 1u) << "the send case that lost must not have sent";
}

TEST(SelectTest, ClosedChannelCases) {
  Channel<int> closed(1);
  closed.Close();
  std::optional<int> got = 5;
  EXPECT_EQ(TrySelect({OnSend(closed, 1)}), std::nullopt)
      << "a send case never fires on a closed channel";
  EXPECT_EQ(TrySelect({OnRecv(closed, got)}), 0u) << "a receive case fires on a closed channel";
  EXPECT_EQ(got, std::nullopt);

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_EQ(Select({OnSend(closed, 1), OnDone(ctx)}), 1u);
}

TEST(SelectTest, WakesForWhicheverCaseBecomesReady) {
  Channel<int> a;
  Channel<int> b;
  auto [ctx, cancel] = WithCancel(Background());
  struct Case {
    const char* Name;
    std::function<void()> MakeReady;
    size_t Want;
  };
  const Case cases[] = {
      {"receive", [&] { ASSERT_TRUE(a.Send(1)); }, 0},
      {"send", [&] { EXPECT_EQ(b.Recv(), 2); }, 1},
      {"context", [&] { cancel(); }, 2},
  };
  for (const Case& c : cases) {
    std::optional<int> got;
    std::future<size_t> fired = std::async(std::launch::async, [&] {
      return Select({OnRecv(a, got), OnSend(b, 2), OnDone(ctx)});
    });
    // Blocked on all three cases, so nothing can have fired yet.
    EXPECT_TRUE(testing::Eventually([&] {
      return a.WaitingReceivers() == 1 && b.WaitingSenders() == 1;
    })) << c.Name;
    EXPECT_EQ(fired.wait_for(0s), std::future_status::timeout) << c.Name;
    c.MakeReady();
    EXPECT_EQ(fired.get(), c.Want) << c.Name;
  }
}

TEST(SelectTest, ChoosesFairlyAmongReadyCases) {
  Channel<int> a(1);
  Channel<int> b(1);
  int picks[2] = {0, 0};
  constexpr int kRounds = 2000;
  for (int i = 0; i < kRounds; ++i) {
    a.TrySend(0);
    b.TrySend(1);
    std::optional<int> got;
    ++picks[Select({OnRecv(a, got), OnRecv(b, got)})];
  }
  EXPECT_GT(picks[0], kRounds * 4 / 10);
  EXPECT_GT(picks[1], kRounds * 4 / 10);
}

TEST(SelectTest, NeverMeetsItself) {
  Channel<int> ch;
  std::optional<int> got;
  EXPECT_EQ(TrySelect({OnSend(ch, 1), OnRecv(ch, got)}), std::nullopt);
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 1s, clock);
  std::future<size_t> fired = std::async(std::launch::async, [&] {
    return Select({OnSend(ch, 1), OnRecv(ch, got), OnDone(ctx)});
  });
  clock.Advance(1s);
  EXPECT_EQ(fired.get(), 2u);
}

// Senders offer each value on two unbuffered channels at once; receivers
// wait on both. Each value must be taken exactly once, however the offers
// and receivers race.
TEST(SelectTest, ExactlyOneCaseFiresUnderContention) {
  Channel<int> a;
  Channel<int> b;
  constexpr int kSenders = 4;
  constexpr int kReceivers = 4;
  constexpr int kPerSender = 400;
  std::vector<std::atomic<int>> taken(kSenders * kPerSender);
  std::atomic<int> sends_done{0};
  std::atomic<int> receives{0};
  auto [stop, stop_receivers] = WithCancel(Background());

  std::vector<std::thread> threads;
  for (int r = 0; r < kReceivers; ++r) {
    threads.emplace_back([&, stop = stop] {
      while (true) {
        std::optional<int> from_a;
        std::optional<int> from_b;
        size_t fired = Select({OnRecv(a, from_a), OnRecv(b, from_b), OnDone(stop)});
        if (fired == 2) return;
        std::optional<int> value = fired == 0 ? from_a : from_b;
        ASSERT_TRUE(value.has_value());
        ASSERT_FALSE(fired == 0 ? from_b.has_value() : from_a.has_value()) << "two cases fired";
        ++taken[*value];
        ++receives;
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        int value = s * kPerSender + i;
        Select({OnSend(a, value), OnSend(b, value)});
        ++sends_done;
      }
    });
  }
  for (auto& t : senders) t.join();
  stop_receivers();
  for (auto& t : threads) t.join();
  EXPECT_EQ(sends_done.load(), kSenders * kPerSender);
  EXPECT_EQ(receives.load(), kSenders * kPerSender);
  for (size_t v = 0; v < taken.size(); ++v) ASSERT_EQ(taken[v].load(), 1) << "value " << v;
}

// Two selects meeting each other on two channels from opposite sides (one
// sends on a and receives on b, the other the reverse), many times over,
// with receivers and senders of their own mixed in: no deadlock, no loss.
TEST(SelectTest, SelectsMeetingSelectsFromBothSidesNeitherLoseNorDeadlock) {
  Channel<int> a;
  Channel<int> b;
  constexpr int kPerThread = 500;
  std::atomic<long> sent_sum{0};
  std::atomic<long> received_sum{0};
  auto worker = [&](const Channel<int>& out, const Channel<int>& in, int base) {
    int next = 0;
    int received = 0;
    while (next < kPerThread || received < kPerThread) {
      std::optional<int> got;
      std::vector<SelectCase> cases;
      if (next < kPerThread) cases.push_back(OnSend(out, base + next));
      if (received < kPerThread) cases.push_back(OnRecv(in, got));
      size_t fired = Select(std::move(cases));
      if (next < kPerThread && fired == 0) {
        sent_sum += base + next;
        ++next;
      } else {
        ASSERT_TRUE(got.has_value());
        received_sum += *got;
        ++received;
      }
    }
  };
  std::thread first([&] { worker(a, b, 0); });
  std::thread second([&] { worker(b, a, 100000); });
  first.join();
  second.join();
  EXPECT_EQ(sent_sum.load(), received_sum.load());
}

TEST(SelectTest, TimerChannelsAreSelectable) {
  FakeClock clock;
  Timer timer(clock, 5s);
  Channel<int> never;
  std::optional<int> nothing;
  std::optional<WallTime> fired_at;
  const WallTime start = clock.Now();
  std::future<size_t> fired = std::async(std::launch::async, [&] {
    return Select({OnRecv(never, nothing), OnRecv(timer.C(), fired_at)});
  });
  clock.Advance(5s);
  EXPECT_EQ(fired.get(), 1u);
  ASSERT_TRUE(fired_at.has_value());
  EXPECT_EQ(*fired_at - start, 5s);
}

}  // namespace
}  // namespace quillmar::base
