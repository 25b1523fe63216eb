#include "base/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/once.h"
#include "base/task_group.h"
#include "base/wait_group.h"

namespace quillmar::base {
namespace {

using namespace std::chrono_literals;

TEST(TaskTest, ExceptionsBecomeTheTasksError) {
  struct Case {
    const char* Name;
    std::function<void()> Fn;
    const char* Want;  // "" for no error
  };
  const Case cases[] = {
      {"returns", [] {}, ""},
      {"std exception", [] { throw std::runtime_error("boom"); }, "uncaught exception: boom"},
      {"anything else", [] { throw 42; }, "uncaught exception of unknown type"},
  };
  for (const Case& c : cases) {
    Task task = Task::Start(c.Fn);
    EXPECT_TRUE(task.Joinable()) << c.Name;
    task.Join();
    EXPECT_FALSE(task.Joinable()) << c.Name;
    EXPECT_EQ(task.error().Message(), c.Want) << c.Name;
  }
}

TEST(TaskTest, DestructorAndMoveAssignmentJoin) {
  std::atomic<int> finished{0};
  std::latch release_second(1);
  {
    Task task = Task::Start([&] {
      std::this_thread::sleep_for(2ms);
      ++finished;
    });
    task = Task::Start([&] {
      release_second.wait();
      ++finished;
    });
    EXPECT_EQ(finished.load(), 1) << "assignment joins the task it replaces";
    Task moved(std::move(task));
    EXPECT_FALSE(task.Joinable());
    release_second.count_down();
  }
  EXPECT_EQ(finished.load(), 2) << "the destructor joins";
}

TEST(TaskGroupTest, WaitJoinsEveryTaskAndEndsTheContext) {
  std::atomic<int> finished{0};
  TaskGroup group;
  for (int i = 0; i < 10; ++i) {
    group.Start([&](const Context&) -> Result<void> {
      std::this_thread::sleep_for(1ms);
      ++finished;
      return {};
    });
  }
  EXPECT_FALSE(group.GroupContext().Err());
  Result<void> waited = group.Wait();
  EXPECT_TRUE(waited) << waited.error().Message();
  EXPECT_EQ(finished.load(), 10);
  EXPECT_EQ(group.GroupContext().Err(), kErrCanceled);
}

TEST(TaskGroupTest, FirstErrorCancelsTheGroupAndIsReturned) {
  struct Case {
    const char* Name;
    std::function<Result<void>(const Context&)> Failing;
    std::string Want;
  };
  const Error boom = New("boom");
  const Case cases[] = {
      {"error value", [&](const Context&) -> Result<void> { return Fail(boom); }, "boom"},
      {"exception", [](const Context&) -> Result<void> { throw std::runtime_error("thrown"); },
       "uncaught exception: thrown"},
  };
  for (const Case& c : cases) {
    TaskGroup group;
    std::atomic<int> saw_cancel{0};
    for (int i = 0; i < 3; ++i) {
      group.Start([&](const Context& ctx) -> Result<void> {
        ctx.Wait();  // ends only through the failing task
        ++saw_cancel;
        return Fail(ctx.Err());
      });
    }
    group.Start(c.Failing);
    Result<void> waited = group.Wait();
    ASSERT_FALSE(waited) << c.Name;
    const Error& err = waited.error();
    EXPECT_EQ(err.Message(), c.Want) << c.Name;
    EXPECT_EQ(saw_cancel.load(), 3) << c.Name;
    EXPECT_EQ(group.GroupContext().Err(), kErrCanceled) << c.Name;
    EXPECT_EQ(group.GroupContext().Cause(), err) << c.Name << ": the cause is the first error";
  }
}

TEST(TaskGroupTest, ParentCancellationReachesTheTasks) {
  auto [parent, cancel] = WithCancel(Background());
  TaskGroup group(parent);
  group.Start([](const Context& ctx) -> Result<void> {
    ctx.Wait();
    return Fail(ctx.Err());
  });
  cancel();
  Result<void> waited = group.Wait();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), kErrCanceled);
}

TEST(TaskGroupTest, NeverRunsMoreThanTheLimit) {
  for (size_t limit : {size_t(1), size_t(3)}) {
    TaskGroup group(Background(), limit);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 40; ++i) {
      group.Start([&](const Context&) -> Result<void> {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(200us);
        --running;
        return {};
      });
    }
    Result<void> waited = group.Wait();
    EXPECT_TRUE(waited) << "limit " << limit << ": " << waited.error().Message();
    EXPECT_LE(most.load(), static_cast<int>(limit)) << "limit " << limit;
    EXPECT_GE(most.load(), 1);
  }
}

TEST(TaskGroupTest, TryStartRefusesWhenFull) {
  TaskGroup group(Background(), 1);
  std::latch release(1);
  EXPECT_TRUE(group.TryStart([&](const Context&) -> Result<void> {
    release.wait();
    return {};
  }));
  EXPECT_FALSE(group.TryStart([](const Context&) -> Result<void> { return {}; }));
  release.count_down();
  Result<void> waited = group.Wait();
  EXPECT_TRUE(waited) << waited.error().Message();
  EXPECT_TRUE(group.TryStart([](const Context&) -> Result<void> { return {}; })) << "free again";
}

TEST(OnceTest, RunsOnceForAllCallers) {
  Once once;
  std::atomic<int> runs{0};
  std::atomic<int> returned_before_run{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      once.Do([&] {
        std::this_thread::sleep_for(2ms);
        ++runs;
      });
      if (runs.load() == 0) ++returned_before_run;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(returned_before_run.load(), 0);
}

TEST(WaitGroupTest, WaitReturnsWhenTheCountReachesZero) {
  WaitGroup wg;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  wg.Add(5);
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&] {
      std::this_thread::sleep_for(1ms);
      ++done;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(done.load(), 5);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(wg.Wait(Background())) << "zero already";
}

TEST(WaitGroupTest, WaitWithContextGivesUpWhenItEnds) {
  WaitGroup wg;
  wg.Add(1);
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(2ms);
    cancel();
  });
  EXPECT_FALSE(wg.Wait(ctx));
  canceller.join();
  wg.Done();
  EXPECT_TRUE(wg.Wait(ctx)) << "a zero count wins over an ended context";
}

}  // namespace
}  // namespace quillmar::base
