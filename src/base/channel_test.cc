#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/eventually.h"

namespace quillmar::base {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, BufferedQueuesUpToCapacityInOrder) {
  Channel<int> ch(3);
  EXPECT_EQ(ch.Capacity(), 3u);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(ch.TrySend(i)) << i;
  EXPECT_FALSE(ch.TrySend(4)) << "full";
  EXPECT_EQ(ch.Size(), 3u);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ch.Recv(), i);
  EXPECT_EQ(ch.TryRecv(), std::nullopt) << "empty";
}

// After Close: what is buffered is still received, then nullopt; sending
// fails in every form; only the first Close reports closing.
TEST(ChannelTest, ClosedChannelDrainsThenEndsAndRefusesSends) {
  Channel<std::string> ch(2);
  ASSERT_TRUE(ch.Send("a"));
  ASSERT_TRUE(ch.Send("b"));
  EXPECT_TRUE(ch.Close());
  EXPECT_FALSE(ch.Close()) << "second close";
  EXPECT_TRUE(ch.Closed());

  EXPECT_FALSE(ch.Send("c"));
  EXPECT_FALSE(ch.TrySend("c"));
  Result<void> sent = ch.Send(Background(), "c");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), kErrClosedChannel);
  EXPECT_EQ(sent.error().Message(), "send on closed channel");

  EXPECT_EQ(ch.Recv(), "a");
  EXPECT_EQ(ch.TryRecv(), "b");
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
  EXPECT_EQ(ch.Recv(Background()), std::nullopt);
}

TEST(ChannelTest, CloseWakesBlockedReceiversAndSenders) {
  Channel<int> unbuffered;
  Channel<int> full(1);
  ASSERT_TRUE(full.TrySend(0));
  std::future<std::optional<int>> recv =
      std::async(std::launch::async, [&] { return unbuffered.Recv(); });
  std::future<bool> send = std::async(std::launch::async, [&] { return full.Send(1); });
  std::future<Result<void>> send_ctx =
      std::async(std::launch::async, [&] { return full.Send(Background(), 2); });
  EXPECT_TRUE(testing::Eventually([&] {
    return unbuffered.WaitingReceivers() == 1 && full.WaitingSenders() == 2;
  })) << "all three block before the close";
  unbuffered.Close();
  full.Close();
  EXPECT_EQ(recv.get(), std::nullopt);
  EXPECT_FALSE(send.get());
  Result<void> sent = send_ctx.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), kErrClosedChannel);
  EXPECT_EQ(full.Recv(), 0) << "the buffered value survives close";
  EXPECT_EQ(full.Recv(), std::nullopt) << "blocked sends gave their values up";
}

TEST(ChannelTest, UnbufferedSendWaitsForItsReceiver) {
  Channel<int> ch;
  EXPECT_FALSE(ch.TrySend(1)) << "no receiver waiting";
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  // Blocked, or (wrongly) returned: either way the answer is final.
  EXPECT_TRUE(testing::Eventually([&] { return ch.WaitingSenders() == 1 || sent.load(); }));
  EXPECT_FALSE(sent.load()) << "send returned without a receiver";
  EXPECT_EQ(ch.WaitingSenders(), 1u);
  EXPECT_EQ(ch.Size(), 0u);
  EXPECT_EQ(ch.Recv(), 7);
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ch.WaitingSenders(), 0u);
}

TEST(ChannelTest, TrySendHandsOverToAWaitingReceiver) {
  Channel<int> ch;
  std::future<std::optional<int>> recv = std::async(std::launch::async, [&] { return ch.Recv(); });
  while (!ch.TrySend(5)) std::this_thread::yield();
  EXPECT_EQ(recv.get(), 5);
}

TEST(ChannelTest, ReceiverTakesTheBlockedSendersValueInOrder) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.TrySend(1));
  std::thread sender([&] { EXPECT_TRUE(ch.Send(2)); });
  EXPECT_TRUE(testing::Eventually([&] { return ch.WaitingSenders() == 1; }))
      << "the second send waits for room";
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.Recv(), 2);
  sender.join();
}

TEST(ChannelTest, ContextEndsBlockedOperations) {
  Channel<int> ch;
  auto [ctx, cancel] = WithCancel(Background());
  std::future<std::optional<int>> recv =
      std::async(std::launch::async, [&] { return ch.Recv(ctx); });
  Channel<int> other;  // nobody receives here
  std::future<Result<void>> send =
      std::async(std::launch::async, [&] { return other.Send(ctx, 1); });
  EXPECT_TRUE(testing::Eventually([&] {
    return ch.WaitingReceivers() == 1 && other.WaitingSenders() == 1;
  })) << "both block before the cancel";
  cancel();
  EXPECT_EQ(recv.get(), std::nullopt);
  Result<void> sent = send.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), kErrCanceled);

  // Already ended: nothing is taken or given, even when a value is ready.
  Channel<int> ready(1);
  ASSERT_TRUE(ready.TrySend(1));
  EXPECT_EQ(ready.Recv(ctx), std::nullopt);
  EXPECT_EQ(ready.Size(), 1u);
  EXPECT_FALSE(ready.Send(ctx, 2));
}

// A receiver that gives up must not swallow a value or leave a sender
// waiting on it: every value a sender reports as sent was received, and a
// sender whose value found no taker ends with its own context.
TEST(ChannelTest, CancelledReceiversNeverStrandASender) {
  Channel<int> ch;
  constexpr int kRounds = 200;
  int delivered = 0;
  int received = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto [receive_ctx, cancel_receive] = WithCancel(Background());
    auto [send_ctx, cancel_send] = WithCancel(Background());
    std::latch start(3);
    std::optional<int> got;
    std::thread receiver([&, ctx = receive_ctx] {
      start.arrive_and_wait();
      got = ch.Recv(ctx);
    });
    std::thread canceller([&, cancel = cancel_receive] {
      start.arrive_and_wait();
      cancel();
    });
    start.arrive_and_wait();
    std::thread sender([&, ctx = send_ctx] {
      if (ch.Send(ctx, i)) ++delivered;
    });
    receiver.join();
    canceller.join();
    // The receiver is gone; if the sender is still waiting, only its own
    // context can end it.
    cancel_send();
    sender.join();
    if (got) {
      EXPECT_EQ(*got, i);
      ++received;
    }
  }
  EXPECT_EQ(delivered, received);
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

// A batch is taken value by value while its sender keeps waiting; whatever
// ends the send midway (the context, a close) leaves the values taken so
// far delivered and drops the rest.
TEST(ChannelTest, SendAllHandsOverInOrderUntilItEnds) {
  enum class End { kNone, kCancel, kClose };
  struct Case {
    const char* Name;
    size_t Capacity;
    End Ending;
    int Taken;  // values received before the ending
  } cases[] = {
      {"unbuffered, all taken", 0, End::kNone, 5},
      {"buffered, all taken", 2, End::kNone, 5},
      {"unbuffered, cancelled after two", 0, End::kCancel, 2},
      {"buffered, cancelled after one", 2, End::kCancel, 1},
      {"unbuffered, closed after one", 0, End::kClose, 1},
  };
  for (const Case& c : cases) {
    Channel<std::string> ch(c.Capacity);
    auto [ctx, cancel] = WithCancel(Background());
    std::future<Result<void>> send = std::async(std::launch::async, [&, ctx = ctx] {
      std::vector<std::string> values = {"v0", "v1", "v2", "v3", "v4"};
      return ch.SendAll(ctx, values);
    });
    EXPECT_TRUE(testing::Eventually([&] { return ch.WaitingSenders() == 1; })) << c.Name;
    for (int i = 0; i < c.Taken; ++i) {
      EXPECT_EQ(ch.Recv(), "v" + std::to_string(i)) << c.Name;
      if (i + 1 < 5 && c.Ending != End::kNone) {
        EXPECT_EQ(ch.WaitingSenders(), 1u) << c.Name << ": the sender still waits after " << i;
      }
    }
    if (c.Ending == End::kCancel) cancel();
    if (c.Ending == End::kClose) ch.Close();
    Result<void> sent = send.get();
    switch (c.Ending) {
      case End::kNone:
        EXPECT_TRUE(sent.has_value()) << c.Name;
        break;
      case End::kCancel:
        ASSERT_FALSE(sent.has_value()) << c.Name;
        EXPECT_EQ(sent.error(), kErrCanceled) << c.Name;
        break;
      case End::kClose:
        ASSERT_FALSE(sent.has_value()) << c.Name;
        EXPECT_EQ(sent.error(), kErrClosedChannel) << c.Name;
        break;
    }
    // Buffered values already handed over stay; nothing of the rest does.
    size_t buffered = c.Ending == End::kCancel ? std::min<size_t>(c.Capacity, 5 - c.Taken) : 0;
    for (size_t i = 0; i < buffered; ++i) {
      EXPECT_EQ(ch.TryRecv(), "v" + std::to_string(c.Taken + static_cast<int>(i))) << c.Name;
    }
    EXPECT_EQ(ch.TryRecv(), std::nullopt) << c.Name;
    EXPECT_EQ(ch.WaitingSenders(), 0u) << c.Name;
  }
}

// An offer hands values over as SendAll does but returns at once: the
// sender goes on while receivers take the values from its storage, until
// they are all taken, ctx ends, the channel closes or the offer is dropped.
TEST(ChannelTest, OfferHandsOverInOrderWhileTheSenderGoesOn) {
  enum class End { kNone, kCancel, kClose, kDrop };
  struct Case {
    const char* Name;
    size_t Capacity;
    End Ending;
    int Taken;  // values received before the ending
  } cases[] = {
      {"unbuffered, all taken", 0, End::kNone, 5},
      {"buffered, all taken", 2, End::kNone, 5},
      {"unbuffered, cancelled after two", 0, End::kCancel, 2},
      {"buffered, cancelled after one", 2, End::kCancel, 1},
      {"unbuffered, closed after one", 0, End::kClose, 1},
      {"unbuffered, dropped after two", 0, End::kDrop, 2},
      {"buffered, dropped after one", 2, End::kDrop, 1},
  };
  for (const Case& c : cases) {
    Channel<std::string> ch(c.Capacity);
    auto [ctx, cancel] = WithCancel(Background());
    // On the heap, so that a receiver touching them after the offer is
    // dropped reads freed memory.
    auto values = std::make_unique<std::vector<std::string>>(
        std::vector<std::string>{"v0", "v1", "v2", "v3", "v4"});
    auto offer = std::make_unique<Offer<std::string>>();
    ASSERT_TRUE(offer->Start(ctx, ch, *values).has_value()) << c.Name;
    EXPECT_TRUE(offer->Pending()) << c.Name;
    EXPECT_EQ(ch.WaitingSenders(), 1u) << c.Name;
    for (int i = 0; i < c.Taken; ++i) EXPECT_EQ(ch.Recv(), "v" + std::to_string(i)) << c.Name;
    if (c.Ending == End::kCancel) cancel();
    if (c.Ending == End::kClose) ch.Close();
    if (c.Ending == End::kDrop) {
      offer.reset();
      values.reset();
    } else {
      Result<void> sent = offer->Wait();
      EXPECT_FALSE(offer->Pending()) << c.Name;
      if (c.Ending == End::kNone) {
        EXPECT_TRUE(sent.has_value()) << c.Name;
      } else {
        ASSERT_FALSE(sent.has_value()) << c.Name;
        EXPECT_EQ(sent.error(), c.Ending == End::kCancel ? kErrCanceled : kErrClosedChannel)
            << c.Name;
      }
    }
    // Buffered values already handed over stay; nothing of the rest does.
    size_t buffered = c.Ending == End::kCancel || c.Ending == End::kDrop
                          ? std::min<size_t>(c.Capacity, 5 - c.Taken)
                          : 0;
    for (size_t i = 0; i < buffered; ++i) {
      EXPECT_EQ(ch.TryRecv(), "v" + std::to_string(c.Taken + static_cast<int>(i))) << c.Name;
    }
    EXPECT_EQ(ch.TryRecv(), std::nullopt) << c.Name;
    EXPECT_EQ(ch.WaitingSenders(), 0u) << c.Name;
  }
}

TEST(ChannelTest, OfferWaitsForAReceiverOnAnotherThread) {
  Channel<int> ch;
  std::vector<int> values(100);
  for (int i = 0; i < 100; ++i) values[i] = i;
  Offer<int> offer;
  ASSERT_TRUE(offer.Start(Background(), ch, values).has_value());
  std::future<std::vector<int>> taken = std::async(std::launch::async, [&] {
    std::vector<int> got;
    for (int i = 0; i < 100; ++i) got.push_back(*ch.Recv());
    return got;
  });
  EXPECT_TRUE(offer.Wait().has_value());
  EXPECT_EQ(taken.get(), values);
  // A receiver already waiting, or buffer room, takes everything at once:
  // nothing is left pending.
  Channel<int> roomy(100);
  ASSERT_TRUE(offer.Start(Background(), roomy, values).has_value());
  EXPECT_FALSE(offer.Pending());
  EXPECT_EQ(roomy.Size(), 100u);
  // An ended context or a closed channel refuses the offer at once.
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  Result<void> refused = offer.Start(ctx, ch, values);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kErrCanceled);
  ch.Close();
  refused = offer.Start(Background(), ch, values);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kErrClosedChannel);
}

// A test waits for a sender to be settled, not merely enrolled: an offer
// counts as sleeping only while its owner waits for it, a plain send while
// it blocks.
TEST(ChannelTest, SleepingSendersAreThoseAsleepUntilTaken) {
  Channel<int> ch;
  std::vector<int> values = {1, 2};
  Offer<int> offer;
  ASSERT_TRUE(offer.Start(Background(), ch, values).has_value());
  EXPECT_EQ(ch.WaitingSenders(), 1u);
  EXPECT_EQ(ch.SleepingSenders(), 0u) << "the owner has not waited yet";
  std::future<Result<void>> waited = std::async(std::launch::async, [&] { return offer.Wait(); });
  EXPECT_TRUE(testing::Eventually([&] { return ch.SleepingSenders() == 1; }));
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.SleepingSenders(), 1u) << "one value is still offered";
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_TRUE(waited.get().has_value());
  EXPECT_EQ(ch.SleepingSenders(), 0u);
  std::thread sender([&] { EXPECT_TRUE(ch.Send(3)); });
  EXPECT_TRUE(testing::Eventually([&] { return ch.SleepingSenders() == 1; }));
  EXPECT_EQ(ch.Recv(), 3);
  sender.join();
  EXPECT_EQ(ch.SleepingSenders(), 0u);
}

TEST(ChannelTest, CarriesMoveOnlyValues) {
  Channel<std::unique_ptr<int>> ch(1);
  ASSERT_TRUE(ch.Send(std::make_unique<int>(3)));
  std::optional<std::unique_ptr<int>> got = ch.Recv();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 3);
}

// Many producers and consumers: every value arrives exactly once, and one
// producer's values keep their order, whether sent one by one or in batches.
TEST(ChannelTest, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  for (size_t capacity : {size_t(0), size_t(1), size_t(16)}) {
    for (bool batched : {false, true}) {
      Channel<std::pair<int, int>> ch(capacity);
      constexpr int kProducers = 4;
      constexpr int kConsumers = 4;
      constexpr int kPerProducer = 500;
      std::vector<std::thread> threads;
      std::vector<std::vector<std::pair<int, int>>> seen(kConsumers);
      for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
          while (auto v = ch.Recv()) seen[c].push_back(*v);
        });
      }
      std::vector<std::thread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
          if (!batched) {
            for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch.Send({p, i}));
            return;
          }
          // Batches of 1 to 9 values.
          for (int i = 0; i < kPerProducer;) {
            std::vector<std::pair<int, int>> batch;
            for (int k = 0; k < 1 + (i + p) % 9 && i < kPerProducer; ++k) batch.push_back({p, i++});
            ASSERT_TRUE(ch.SendAll(Background(), batch).has_value());
          }
        });
      }
      for (auto& t : producers) t.join();
      ch.Close();
      for (auto& t : threads) t.join();

      std::map<std::pair<int, int>, int> count;
      for (const auto& values : seen) {
        std::vector<int> last(kProducers, -1);
        for (auto [p, i] : values) {
          ++count[{p, i}];
          EXPECT_GT(i, last[p]) << "capacity " << capacity << ": producer " << p << " out of order";
          last[p] = i;
        }
      }
      EXPECT_EQ(count.size(), size_t(kProducers * kPerProducer)) << "capacity " << capacity;
      for (const auto& [value, n] : count) {
        ASSERT_EQ(n, 1) << "capacity " << capacity << ": value " << value.first << "/"
                        << value.second;
      }
    }
  }
}

}  // namespace
}  // namespace quillmar::base
