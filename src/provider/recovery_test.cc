#include "provider/recovery.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "http/net_errors.h"
#include "provider/failures.h"

namespace quillmar::provider {
namespace {

using namespace std::chrono_literals;

base::Error Reply(int status, std::string body = "", std::string should_retry = "",
                  base::Duration retry_after = {}) {
  ApiError api;
  api.Provider = "acme";
  api.Status = status;
  api.Body = std::move(body);
  api.ShouldRetry = std::move(should_retry);
  api.RetryAfter = retry_after;
  return MakeApiError(std::move(api));
}

TEST(ClassifyRecoveryTest, KindsInOrder) {
  AuthError auth;
  auth.Status = 401;
  struct Case {
    const char* Name;
    base::Error Failure;
    RecoveryClass Want;
  } cases[] = {
      {"none", base::Error(), {"unknown", 0, "", {}, false}},
      {"wrapped reply", base::Wrap(Reply(503), "x"), {"headers", 503, "", {}, true}},
      {"deadline over a reply",
       base::Join({Reply(503), base::kErrDeadlineExceeded}),
       {"unknown", 0, "", {}, false}},
      {"quota",
       base::Make<QuotaError>("acme", 429, "insufficient_quota"),
       {"quota", 429, "insufficient_quota", {}, true}},
      {"quota from reply text", Reply(401, "Insufficient Balance"), {"quota", 401, "", {}, true}},
      {"auth", base::Wrap(base::Make<AuthError>(auth), "send"), {"auth", 0, "", {}, false}},
      {"limit",
       ParseContextLimitError(Reply(400, "prompt is too long: 5 tokens > 4 maximum")),
       {"limit", 0, "", {}, false}},
      {"protocol",
       ParseReasoningReplayError(Reply(400, "reasoning_content must be passed back")),
       {"protocol", 0, "", {}, false}},
      {"server error with hint",
       Reply(503, R"({"error":{"code":"","type":"overloaded"}})", "", 3s),
       {"headers", 503, "overloaded", 3s, true}},
      {"should-retry false", Reply(503, "", "false"), {"headers", 503, "", {}, false}},
      {"should-retry False stays", Reply(503, "", "False"), {"headers", 503, "", {}, true}},
      {"conflict retryable", Reply(409), {"headers", 409, "", {}, true}},
      {"bad request",
       Reply(400, R"({"error":{"code":"bad"}})"),
       {"headers", 400, "bad", {}, false}},
      {"stream", MakeStreamInterrupted(http::kErrEof), {"stream", 0, "", {}, true}},
      {"empty", base::Wrap(kErrEmptyProviderResponse, "turn"), {"empty", 0, "", {}, true}},
      {"network",
       base::Make<http::NetError>("Post", "u", base::New("tls")),
       {"connect", 0, "", {}, true}},
      {"reset errno", base::OsErrorFrom("read", "", ECONNRESET), {"connect", 0, "", {}, true}},
      {"other", base::New("boom"), {"unknown", 0, "", {}, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyRecovery(c.Failure), c.Want) << c.Name;
  EXPECT_EQ(ClassifyRecovery(base::Wrap(base::kErrCanceled, "turn")).Kind, "unknown");
}

TEST(ToolResultRunStateTest, StoredStateOrText) {
  struct Case {
    const char* State;
    const char* Content;
    const char* Want;
  } cases[] = {
      {"completed", "", "completed"},
      {"not_started", "", "not_started"},
      {"cancelled", "", "unknown"},
      {"", "Write outcome unknown: disk full", "unknown"},
      {"", " [no result: the previous turn was interrupted before this tool call completed] ", "unknown"},
      {"", "Cancelled: tool dispatch was not durable", "not_started"},
      {"", "cancelled: context cancelled before execution", "not_started"},
      {"", "cancelled: by user", "unknown"},
      {"", "error: context canceled", "unknown"},
      {"", "ok", "completed"},
  };
  for (const auto& c : cases) {
    transcript::Message message;
    message.Role = "tool";
    message.ToolRunState = c.State;
    message.Content = c.Content;
    EXPECT_EQ(ToolResultRunState(message), c.Want) << c.State << " / " << c.Content;
  }
}

// A provider whose attempts follow a script: each attempt sends its chunks
// and closes; an attempt may also fail before the stream opens.
class ScriptedProvider : public Provider {
 public:
  struct Attempt {
    base::Error OpenError;
    std::vector<transcript::Chunk> Chunks;
  };
  explicit ScriptedProvider(std::vector<Attempt> attempts) : attempts_(std::move(attempts)) {}
  std::string Name() const override { return "scripted"; }
  base::Result<base::Channel<transcript::Chunk>> Stream(const base::Context& ctx,
                                                        const Request&) override {
    Attempt attempt;
    {
      base::MutexLock lock(mutex_);
      attempt = attempts_.at(std::min(calls_, attempts_.size() - 1));
      ++calls_;
    }
    if (attempt.OpenError) return base::Fail(attempt.OpenError);
    base::Channel<transcript::Chunk> out;
    base::Result<void> started =
        producers_.Start(ctx, [out, chunks = attempt.Chunks](const base::Context& c) {
          for (const transcript::Chunk& chunk : chunks) {
            if (!out.Send(c, chunk)) break;
          }
          out.Close();
        });
    if (!started) return base::Fail(started.error());
    return out;
  }
  size_t Calls() {
    base::MutexLock lock(mutex_);
    return calls_;
  }

 private:
  base::Mutex mutex_;  // guards calls_
  std::vector<Attempt> attempts_;
  size_t calls_ GUARDED_BY(mutex_) = 0;
  base::ThreadSet producers_;
};

transcript::Usage Tokens(int64_t prompt, int64_t completion) {
  transcript::Usage u;
  u.PromptTokens = prompt;
  u.CompletionTokens = completion;
  u.FinishReason = "stop";
  return u;
}

// Records the waits of the side request instead of sleeping.
struct SleepLog {
  base::Mutex Mutex;  // guards waits
  std::vector<base::Duration> Waits GUARDED_BY(Mutex);
  base::Context Install(const base::Context& ctx) {
    return WithRecoverySleeper(ctx, [this](const base::Context&, base::Duration d) {
      base::MutexLock lock(Mutex);
      Waits.push_back(d);
      return true;
    });
  }
  std::vector<base::Duration> Taken() {
    base::MutexLock lock(Mutex);
    return Waits;
  }
};

std::vector<transcript::Chunk> Drain(const AuxiliaryStream& stream) {
  std::vector<transcript::Chunk> out;
  while (auto chunk = stream.Chunks().Recv()) out.push_back(std::move(*chunk));
  return out;
}

TEST(StreamAuxiliaryTest, SucceedsOnTheSecondAttemptWithSummedUsage) {
  auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Attempt>{
      {base::Error(),
       {transcript::TextChunk("part"), UsageChunk(Tokens(10, 1))}},  // no done: interrupted
      {base::Error(),
       {transcript::TextChunk("whole "), transcript::TextChunk("answer"), UsageChunk(Tokens(12, 3)),
        transcript::DoneChunk()}},
  });
  SleepLog sleeps;
  AuxiliaryStream stream = StreamAuxiliary(sleeps.Install(base::Background()), provider, Request{});
  std::vector<transcript::Chunk> chunks = Drain(stream);
  ASSERT_EQ(chunks.size(), 4u);
  ASSERT_EQ(chunks[0].Type, transcript::kChunkUsage);
  EXPECT_EQ(chunks[0].Extra().Usage->PromptTokens, 22);
  EXPECT_EQ(chunks[0].Extra().Usage->CompletionTokens, 4);
  EXPECT_EQ(chunks[0].Extra().Usage->RequestCount, 2);
  EXPECT_FALSE(chunks[0].Extra().Usage->Unknown);
  EXPECT_EQ(chunks[1].Text, "whole ");
  EXPECT_EQ(chunks[2].Text, "answer");
  EXPECT_EQ(chunks[3].Type, transcript::kChunkDone);
  EXPECT_EQ(sleeps.Taken(), std::vector<base::Duration>{2s});
}

TEST(StreamAuxiliaryTest, FourInterruptedAttemptsEndWithUsageThenError) {
  auto provider = std::make_shared<ScriptedProvider>(
      std::vector<ScriptedProvider::Attempt>{{base::Error(), {transcript::TextChunk("cut off")}}});
  SleepLog sleeps;
  AuxiliaryStream stream = StreamAuxiliary(sleeps.Install(base::Background()), provider, Request{});
  std::vector<transcript::Chunk> chunks = Drain(stream);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].Type, transcript::kChunkUsage);
  EXPECT_TRUE(chunks[0].Extra().Usage->Unknown);
  EXPECT_EQ(chunks[0].Extra().Usage->RequestCount, 4);
  ASSERT_EQ(chunks[1].Type, transcript::kChunkError);
  EXPECT_EQ(StreamInterruptReason(chunks[1].Extra().Err), "unexpected_eof");
  EXPECT_EQ(chunks[1].Extra().Err.Message(), "auxiliary response ended before terminal event");
  EXPECT_EQ(provider->Calls(), 4u);
  EXPECT_EQ(sleeps.Taken(), (std::vector<base::Duration>{2s, 4s, 8s}));
}

TEST(StreamAuxiliaryTest, NonRetryableFailureEndsAtOnce) {
  AuthError auth;
  auth.Status = 401;
  auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Attempt>{
      {base::Make<AuthError>(auth), {}}});
  SleepLog sleeps;
  AuxiliaryStream stream = StreamAuxiliary(sleeps.Install(base::Background()), provider, Request{});
  std::vector<transcript::Chunk> chunks = Drain(stream);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_NE(base::As<AuthError>(chunks[1].Extra().Err), nullptr);
  EXPECT_TRUE(sleeps.Taken().empty());
  EXPECT_EQ(provider->Calls(), 1u);
}

TEST(StreamAuxiliaryTest, TextLimitIsExactly16MiB) {
  for (size_t extra : {size_t{0}, size_t{1}}) {
    std::string big(kAuxiliaryTextLimit - 1 + extra, 'a');
    auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Attempt>{
        {base::Error(),
         {transcript::TextChunk(big), transcript::TextChunk("b"), transcript::DoneChunk()}}});
    SleepLog sleeps;
    AuxiliaryStream stream = StreamAuxiliary(sleeps.Install(base::Background()), provider, Request{});
    std::vector<transcript::Chunk> chunks = Drain(stream);
    if (extra == 0) {
      ASSERT_EQ(chunks.size(), 4u);
      EXPECT_EQ(chunks.back().Type, transcript::kChunkDone);
    } else {
      ASSERT_EQ(chunks.size(), 2u);
      EXPECT_EQ(chunks[1].Extra().Err.Message(), "auxiliary response exceeds local limit");
    }
  }
}

TEST(StreamAuxiliaryTest, CancelledCallerClosesTheChannelWithNothingMore) {
  auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Attempt>{
      {base::Error(), {transcript::TextChunk("a"), transcript::DoneChunk()}}});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  AuxiliaryStream stream = StreamAuxiliary(ctx, provider, Request{});
  cancel();
  // Whatever was already handed over, the channel ends closed.
  while (stream.Chunks().Recv().has_value()) {
  }
  EXPECT_TRUE(stream.Chunks().Closed());
}

TEST(AuxiliarySleepTest, FakeClockAndCancellation) {
  base::FakeClock clock;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<int> result{-1};
  base::Task waiter = base::Task::Start([&] { result = AuxiliarySleep(ctx, 5s, clock) ? 1 : 0; });
  clock.WaitForTimers(1);
  clock.Advance(5s);
  waiter.Join();
  EXPECT_EQ(result, 1);
  base::Task abandoned = base::Task::Start([&] { result = AuxiliarySleep(ctx, 5s, clock) ? 1 : 0; });
  clock.WaitForTimers(1);
  cancel();
  abandoned.Join();
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace quillmar::provider
