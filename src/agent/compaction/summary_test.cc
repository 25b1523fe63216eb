#include "agent/compaction/summary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/compaction/estimate.h"
#include "agent/projection/summary_message.h"
#include "base/mutex.h"
#include "base/task.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "event/testing/recording_sink.h"
#include "provider/recovery.h"
#include "testing/eventually.h"

namespace quillmar::agent::compaction {
namespace {

using transcript::Chunk;
using transcript::Message;

transcript::Usage Tokens(int64_t prompt, int64_t completion, std::string finish = "stop") {
  transcript::Usage u;
  u.PromptTokens = prompt;
  u.CompletionTokens = completion;
  u.TotalTokens = prompt + completion;
  u.FinishReason = std::move(finish);
  return u;
}

// Answers each request with the same chunks and records the requests; a
// hanging provider sends its chunks and then waits for the end of the
// request's context.
class ScriptedProvider : public provider::Provider {
 public:
  explicit ScriptedProvider(std::vector<Chunk> chunks, bool hang = false)
      : chunks_(std::move(chunks)), hang_(hang) {}
  std::string Name() const override { return "scripted"; }
  base::Result<base::Channel<Chunk>> Stream(const base::Context& ctx,
                                            const provider::Request& request) override {
    {
      base::MutexLock lock(mutex_);
      requests_.push_back(request);
    }
    base::Channel<Chunk> out;
    auto started = producers_.Start(ctx, [this, out](const base::Context& c) {
      for (const Chunk& chunk : chunks_) {
        if (!out.Send(c, chunk)) break;
      }
      if (hang_) (void)base::Channel<int>().Recv(c);
      out.Close();
      ++finished_;
    });
    if (!started) return base::Fail(started.error());
    ++calls_;
    return out;
  }
  std::vector<provider::Request> Requests() {
    base::MutexLock lock(mutex_);
    return requests_;
  }
  int Calls() const { return calls_; }

 private:
  std::vector<Chunk> chunks_;
  bool hang_;
  base::Mutex mutex_;
  std::vector<provider::Request> requests_ GUARDED_BY(mutex_);
  std::atomic<int> calls_{0};
  std::atomic<int> finished_{0};
  base::ThreadSet producers_;
};

// A context whose retry waits pass at once (interrupted streams are
// retried four times).
base::Context NoWaits() {
  return provider::WithRecoverySleeper(base::Background(),
                                       [](const base::Context&, base::Duration) { return true; });
}

std::vector<Message> Fold() {
  return {Message{.Role = "user", .Content = "fix the build", .CreatedAt = 17},
          Message{.Role = "assistant", .Content = "done: edited main.cc"}};
}

class SummaryTest : public ::testing::Test {
 protected:
  SummarizerDeps Deps(std::shared_ptr<ScriptedProvider> p) {
    provider_ = std::move(p);
    return SummarizerDeps{
        .Provider = provider_,
        .Temperature = 0.2,
        .ModelRef = "vendor/model",
        .Pricing = transcript::Pricing{.Input = 1, .Output = 2, .Currency = "USD"},
        .Sink = &sink_,
        .ModelVisibleMessages =
            [] {
              return std::vector<Message>{Message{.Role = "system", .Content = "the prompt"},
                                          Message{.Role = "user", .Content = "now"}};
            },
        .SummaryOutputBudget = [] { return int64_t{2500}; },
        .CacheState = [] { return std::string("warm"); },
    };
  }

  std::shared_ptr<ScriptedProvider> provider_;
  event::testing::RecordingSink sink_;
};

TEST_F(SummaryTest, ABriefingReplacesTheFold) {
  SummarizerDeps deps = Deps(std::make_shared<ScriptedProvider>(std::vector<Chunk>{
      transcript::TextChunk("  ## Goal\n"), transcript::TextChunk("fix the build\n\n"),
      transcript::UsageChunk(Tokens(900, 40)), transcript::DoneChunk()}));
  FoldSummaryWithTelemetry out = FoldSummaryAndTelemetry(NoWaits(), deps, "pressure", Fold(), 1200,
                                                         "  keep paths ", "non_prefix");
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Summary.Summary, "## Goal\nfix the build");
  EXPECT_EQ(out.Summary.Mode, "summarized");
  EXPECT_EQ(out.Summary.Calls, 1);
  EXPECT_EQ(out.Summary.FoldTokens, EstimateMessagesTokens(Fold()));
  EXPECT_EQ(out.Summary.InputLabel, "non_prefix");
  ASSERT_TRUE(out.Summary.Usage.has_value());
  EXPECT_EQ(out.Summary.Usage->RequestCount, 1);

  EXPECT_EQ(out.Telemetry.Trigger, "pressure");
  EXPECT_EQ(out.Telemetry.CacheState, "warm");
  EXPECT_EQ(out.Telemetry.SourceTokens, 1200);
  EXPECT_EQ(out.Telemetry.PromptTokens, 900);
  EXPECT_EQ(out.Telemetry.CompletionTokens, 40);
  EXPECT_EQ(out.Telemetry.Requests, 1);
  EXPECT_EQ(out.Telemetry.Spans, 1);
  EXPECT_EQ(out.Telemetry.SummaryInput, "non_prefix");
  EXPECT_EQ(out.Telemetry.ErrorText, "");

  // The request: the conversation's system prompt first, the fold in its
  // provider form, then the instruction with the focus.
  std::vector<provider::Request> requests = provider_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const provider::Request& request = requests[0];
  ASSERT_EQ(request.Messages.size(), 4u);
  EXPECT_EQ(request.Messages[0].Content, "the prompt");
  EXPECT_EQ(request.Messages[1].CreatedAt, 0);
  EXPECT_EQ(request.Messages[3].Role, "user");
  EXPECT_EQ(request.Messages[3].Origin, "host");
  EXPECT_EQ(request.Messages[3].Content, CompactionInstructionWithFocus("keep paths"));
  EXPECT_EQ(request.MaxTokens, 2500);
  EXPECT_EQ(request.Temperature, 0.2);

  std::vector<event::Event> events = sink_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, event::Kind::kUsage);
  EXPECT_EQ(events[0].UsageSource, "compaction");
  EXPECT_EQ(events[0].ModelRef, "vendor/model");
  EXPECT_EQ(events[0].Usage->PromptTokens, 900);
  ASSERT_TRUE(events[0].Pricing.has_value());
}

TEST_F(SummaryTest, InstructionAndFocus) {
  EXPECT_EQ(kCompactionInstruction.size(), 1580u);
  EXPECT_TRUE(kCompactionInstruction.starts_with(
      "Compact the preceding conversation prefix into a durable resume briefing.\n"
      "Write under these exact headings, omitting a heading only if it has no content:\n\n"
      "## Standing facts & constraints\n"));
  for (const char* heading :
       {"\n## Goal\n", "\n## Decisions & rationale\n", "\n## Files & code\n",
        "\n## Commands & outcomes\n", "\n## Errors & fixes\n", "\n## Pending & next step\n"}) {
    EXPECT_NE(kCompactionInstruction.find(heading), std::string_view::npos) << heading;
  }
  EXPECT_TRUE(kCompactionInstruction.ends_with("Do not call tools. Do not output reasoning."));
  EXPECT_EQ(CompactionInstructionWithFocus(" \n\t "), kCompactionInstruction);
  EXPECT_EQ(CompactionInstructionWithFocus("\n  auth module \n"),
            std::string(kCompactionInstruction) +
                "\n\nAdditional focus for this compaction (prioritize keeping this):\nauth module");
}

TEST_F(SummaryTest, AFoldThatStartsWithASystemMessageIsSentAsItIs) {
  SummarizerDeps deps = Deps(std::make_shared<ScriptedProvider>(std::vector<Chunk>{}));
  std::vector<Message> fold = Fold();
  fold.insert(fold.begin(), Message{.Role = "system", .Content = "old prompt"});
  provider::Request request = SummaryRequest(deps, fold, "");
  ASSERT_EQ(request.Messages.size(), 4u);
  EXPECT_EQ(request.Messages[0].Content, "old prompt");

  deps.ModelVisibleMessages = nullptr;
  deps.Temperature = 0;
  request = SummaryRequest(deps, Fold(), "");
  EXPECT_EQ(request.Messages.size(), 3u) << "no system prompt to borrow";
  EXPECT_FALSE(request.Temperature.has_value());
  EXPECT_TRUE(request.Tools.empty());
}

TEST_F(SummaryTest, FailuresAreReportedAndStillAccounted) {
  struct Case {
    const char* Name;
    std::vector<Chunk> Chunks;
    std::string Error;
    bool Truncated;
    int64_t Requests;  // of the usage event; 0: no event
  };
  const Case cases[] = {
      {"white space only",
       {transcript::TextChunk(" \n\t"), transcript::UsageChunk(Tokens(10, 2)),
        transcript::DoneChunk()},
       "summarizer returned empty output",
       false,
       1},
      {"cut by the output limit",
       {transcript::TextChunk("## Goal\npartial"),
        transcript::UsageChunk(Tokens(10, 2500, "length")), transcript::DoneChunk()},
       "summarizer output truncated: provider reached the output token limit",
       true,
       1},
      {"stream error",
       {transcript::ErrorChunk(base::New("bad request: model not found"))},
       "bad request: model not found",
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    event::testing::RecordingSink sink;
    SummarizerDeps deps = Deps(std::make_shared<ScriptedProvider>(c.Chunks));
    deps.Sink = &sink;
    FoldSummaryWithTelemetry out =
        FoldSummaryAndTelemetry(NoWaits(), deps, "overflow", Fold(), 50, "", "cache_prefix");
    EXPECT_EQ(out.Err.Message(), c.Error);
    EXPECT_EQ(base::Is(out.Err, kErrSummarizerOutputTruncated), c.Truncated);
    EXPECT_EQ(out.Summary.Summary, "");
    EXPECT_EQ(out.Telemetry.ErrorText, c.Error);
    std::vector<event::Event> events = sink.Events();
    ASSERT_EQ(events.size(), 1u) << "every attempted call is accounted";
    EXPECT_EQ(events[0].Usage->RequestCount, c.Requests);
  }
}

TEST_F(SummaryTest, NoCallWithoutRoomOrProvider) {
  struct Case {
    const char* Name;
    std::function<void(SummarizerDeps&)> Change;
    std::string Error;
  };
  const Case cases[] = {
      {"admission lowers the output below 256",
       [](SummarizerDeps& d) {
         d.SummaryOutputBudget = [] { return int64_t{512}; };
         d.ApplySummaryAdmission = [](provider::Request& r) -> base::Result<void> {
           r.MaxTokens = 200;
           return {};
         };
       },
       "summary output budget too small (200 tokens)"},
      {"admission refuses",
       [](SummarizerDeps& d) {
         d.ApplySummaryAdmission = [](provider::Request&) -> base::Result<void> {
           return base::Fail(base::WrapWithMessage(
               kErrContextExceedsProviderLimit,
               kErrContextExceedsProviderLimit.Message() +
                   ": estimated prompt 9000 leaves no shared-window output budget"));
         };
       },
       "context exceeds provider context limit: estimated prompt 9000 leaves no shared-window "
       "output budget"},
      {"no provider", [](SummarizerDeps& d) { d.Provider = nullptr; }, "summary unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    event::testing::RecordingSink sink;
    SummarizerDeps deps = Deps(std::make_shared<ScriptedProvider>(
        std::vector<Chunk>{transcript::TextChunk("x"), transcript::DoneChunk()}));
    deps.Sink = &sink;
    c.Change(deps);
    SummaryCall call = Summarize(NoWaits(), deps, Fold(), "");
    EXPECT_EQ(call.Err.Message(), c.Error);
    EXPECT_EQ(provider_->Calls(), 0);
    EXPECT_TRUE(sink.Events().empty()) << "no attempt, nothing to account";
  }
}

TEST_F(SummaryTest, CancellationEndsTheCallWithTheContextsError) {
  SummarizerDeps deps = Deps(std::make_shared<ScriptedProvider>(
      std::vector<Chunk>{transcript::TextChunk("## Goal\n")}, /*hang=*/true));
  std::atomic<int> tracked{0};
  std::atomic<int> untracked{0};
  deps.TrackPublishedHostStream = [&](const base::Context&, const base::CancelFunc&) {
    ++tracked;
    return std::function<void()>([&] { ++untracked; });
  };
  auto [ctx, cancel] = base::WithCancel(NoWaits());
  SummaryCall call;
  base::Task task = base::Task::Start([&, ctx = ctx] { call = Summarize(ctx, deps, Fold(), ""); });
  ASSERT_TRUE(testing::Eventually([&] { return provider_->Calls() == 1; }));
  cancel();
  task.Join();
  EXPECT_EQ(call.Err.Message(), "context canceled");
  EXPECT_EQ(call.Summary, "");
  EXPECT_EQ(tracked, 1);
  EXPECT_EQ(untracked, 1);
  // The side stream gives up without reporting usage when its caller does:
  // there is nothing to account.
  EXPECT_TRUE(sink_.Events().empty());
}

TEST(CompactionSummaryMessageTest, RecognisedByRoleAndLeadingBlock) {
  Message summary = projection::CompactionSummaryMessage("- fixed the build");
  EXPECT_EQ(summary.Content,
            "<compaction-summary>\nSummary of earlier conversation (older messages were compacted "
            "to save context):\n- fixed the build\n</compaction-summary>");
  EXPECT_EQ(summary.Origin, "host");
  EXPECT_TRUE(projection::IsCompactionSummary(summary));
  EXPECT_TRUE(projection::IsCompactionSummary(
      Message{.Role = "user", .Content = "\n\n <compaction-summary>\nold"}));
  EXPECT_FALSE(projection::IsCompactionSummary(
      Message{.Role = "assistant", .Content = "\n\n <compaction-summary>\nold"}));
  EXPECT_FALSE(projection::IsCompactionSummary(
      Message{.Role = "user", .Content = "\t<compaction-summary>"}));
}

}  // namespace
}  // namespace quillmar::agent::compaction
