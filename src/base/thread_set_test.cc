#include "base/thread_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/channel.h"
#include "base/log.h"
#include "testing/eventually.h"

namespace quillmar::base {
namespace {

TEST(ThreadSetTest, CountsRunningThreadsAndReapsFinishedOnes) {
  ThreadSet threads;
  // Both threads wait, so that neither is reaped before the counts are read.
  std::latch release_first(1);
  std::latch release_second(1);
  std::atomic<int> ran = 0;
  ASSERT_TRUE(threads.Start([&] {
    release_first.wait();
    ++ran;
  }));
  ASSERT_TRUE(threads.Start([&] {
    release_second.wait();
    ++ran;
  }));
  EXPECT_EQ(threads.Size(), 2u);
  EXPECT_EQ(threads.Running(), 2u);
  release_first.count_down();
  EXPECT_TRUE(testing::Eventually([&] { return threads.Running() == 1; }));

  // The finished thread is joined as the next one starts; the blocked one stays.
  ASSERT_TRUE(threads.Start([&] { ++ran; }));
  EXPECT_EQ(threads.Size(), 2u);
  EXPECT_TRUE(testing::Eventually([&] { return threads.Running() == 1; }));
  threads.Reap();
  EXPECT_EQ(threads.Size(), 1u);

  release_second.count_down();
  threads.JoinAll();
  EXPECT_EQ(threads.Size(), 0u);
  EXPECT_EQ(ran.load(), 3);
}

TEST(ThreadSetTest, CapturesAreGoneBeforeTheThreadCountsAsFinished) {
  ThreadSet threads;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(threads.Start([held = std::move(held)] {}));
  ASSERT_TRUE(testing::Eventually([&] { return threads.Running() == 0; }));
  EXPECT_TRUE(watch.expired());
}

TEST(ThreadSetTest, TheGivenContextEndsWhenTheFunctionReturns) {
  ThreadSet threads;
  Channel<Context> given(1);
  ASSERT_TRUE(threads.Start(Background(), [given](const Context& ctx) { given.Send(ctx); }));
  std::optional<Context> ctx = given.Recv();
  ASSERT_TRUE(ctx.has_value());
  threads.JoinAll();
  EXPECT_EQ(ctx->Err(), kErrCanceled);
}

TEST(ThreadSetTest, DestructionCancelsRunningThreadsAndJoinsThem) {
  Channel<std::string> out;
  {
    ThreadSet threads;
    ASSERT_TRUE(threads.Start(Background(), [out](const Context& ctx) {
      // Nobody receives: the send only ends with the set.
      (void)out.Send(ctx, "never read");
      out.Close();
    }));
    EXPECT_EQ(threads.Size(), 1u);
  }
  EXPECT_TRUE(out.Closed());
}

TEST(ThreadSetTest, AnAbandonedThreadRunsOnUnowned) {
  auto release = std::make_shared<std::latch>(1);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    ThreadSet threads;
    ASSERT_TRUE(threads.Start([release, ended] {
      release->wait();
      ended->store(true);
    }));
    threads.Abandon();
    EXPECT_EQ(threads.Size(), 0u);
  }  // destroying the set does not wait for the abandoned thread
  EXPECT_FALSE(ended->load());
  release->count_down();
  EXPECT_TRUE(testing::Eventually([&] { return ended->load(); }));
}

TEST(ThreadSetTest, AnExceptionEscapingWorkWithAContextIsLogged) {
  auto log = std::make_shared<CapturedLog>();
  ScopedLogSink scoped(log);
  ThreadSet threads;
  ASSERT_TRUE(
      threads.Start(Background(), [](const Context&) { throw std::runtime_error("boom"); }));
  threads.JoinAll();
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0],
            "level=ERROR msg=\"thread: function failed\" err=\"uncaught exception: boom\"");
}

}  // namespace
}  // namespace quillmar::base
