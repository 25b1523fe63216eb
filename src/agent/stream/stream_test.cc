#include "agent/stream/stream.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/stream/stream_test_util.h"
#include "event/testing/recording_sink.h"
#include "provider/failures.h"
#include "provider/send_with_retry.h"
#include "testing/eventually.h"

namespace quillmar::agent::stream {
namespace {

using event::Kind;
using transcript::Chunk;
using transcript::DoneChunk;
using transcript::ErrorChunk;
using transcript::TextChunk;
using transcript::UsageChunk;
using namespace testing;  // NOLINT: the chunk builders

// A provider stream under test, with the services a stream needs.
struct Rig {
  base::Channel<Chunk> Chunks = Scripted({});
  base::Context OpenedWith;  // the context the stream was opened under
  event::testing::RecordingSink Sink;
  StreamServices Services;
  StreamAttempt Attempt{3, "sa-1-42"};

  Rig() {
    Services.PrepareRequest = [](const base::Context&) -> base::Result<provider::Request> {
      return provider::Request{};
    };
    Services.OpenStream = [this](const base::Context& ctx,
                                 const provider::Request&) -> base::Result<base::Channel<Chunk>> {
      OpenedWith = ctx;
      return Chunks;
    };
  }

  StreamResult Run(const base::Context& ctx = base::Context()) {
    return StreamWithFrozen(ctx, Attempt, &Sink, Services);
  }

  std::vector<event::Event> Events() const {
    std::vector<event::Event> out;
    for (const auto& entry : Sink.Entries()) out.push_back(entry.Event);
    return out;
  }

  std::vector<Kind> Kinds() const {
    std::vector<Kind> out;
    for (const auto& e : Events()) out.push_back(e.Kind);
    return out;
  }
};

transcript::Usage UsageOf(int64_t prompt, int64_t completion) {
  transcript::Usage u;
  u.PromptTokens = prompt;
  u.CompletionTokens = completion;
  u.TotalTokens = prompt + completion;
  u.CacheHitTokens = 7;
  u.CacheMissTokens = 5;
  u.ReasoningTokens = 2;
  return u;
}

TEST(StreamTest, EveryChunkKindInOneAnswer) {
  Rig rig;
  Chunk signed_reasoning = Reasoning("think");
  signed_reasoning.MutableExtra().Signature = "sig";
  signed_reasoning.MutableExtra().ReasoningId = "rs_1";
  signed_reasoning.MutableExtra().ThinkingBlock =
      transcript::ThinkingBlock{"thinking", "think", "sig", ""};
  transcript::ServerSearchCall search;
  search.Id = "ws_1";
  search.Query = "weather";
  search.Results = {{"Forecast", "https://example.com/f"}};

  rig.Chunks = Scripted({
      signed_reasoning,
      TextChunk("Hel"),
      ToolChunk(transcript::kChunkToolCallStart, Call("c1", "read_file")),
      ToolChunk(transcript::kChunkToolCallArgsDelta, Call("c1", "read_file"), 12),
      ToolChunk(transcript::kChunkToolCall, Call("c1", "read_file", R"({"path":"a.txt"})")),
      ItemChunk(R"({"id":"m1","type":"message"})"),
      SearchChunk(search),
      UsageChunk(UsageOf(100, 20)),
      DoneChunk(),
      // Chunks after "done" still count: only the closing ends the stream.
      TextChunk("lo\n[goal:complete]"),
  });
  std::vector<transcript::Usage> recorded;
  rig.Services.RecordUsage = [&](const transcript::Usage& u) { recorded.push_back(u); };
  rig.Services.ToolReadOnly = [](std::string_view name) { return name == "read_file"; };

  const StreamResult result = rig.Run();

  ASSERT_FALSE(result.Err) << result.Err.Message();
  EXPECT_EQ(result.Text, "Hello\n[goal:complete]");
  EXPECT_EQ(result.Reasoning, "think");
  EXPECT_EQ(result.Meta.Signature, "sig");
  EXPECT_EQ(result.Meta.ReasoningId, "rs_1");
  EXPECT_EQ(result.Meta.ReasoningState, "complete");
  EXPECT_TRUE(result.Meta.Replayable);
  ASSERT_EQ(result.Meta.ThinkingBlocks.size(), 1u);
  ASSERT_EQ(result.Calls.size(), 1u);
  EXPECT_EQ(result.Calls[0].Arguments, R"({"path":"a.txt"})");
  ASSERT_EQ(result.StreamedCalls.size(), 1u);
  EXPECT_EQ(result.MaxArgChars, 16);  // the completed call's arguments beat the progress 12
  EXPECT_FALSE(result.SawToolDelta);  // reported on failed results only
  EXPECT_EQ(result.ResponsesItems.size(), 1u);
  ASSERT_EQ(result.ServerSearch.size(), 1u);
  EXPECT_EQ(result.ServerSearch[0].Query, "weather");
  ASSERT_TRUE(result.Usage);
  EXPECT_EQ(result.Usage->CompletionTokens, 20);
  EXPECT_FALSE(result.Usage->Estimated);
  EXPECT_FALSE(result.Interrupted);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].CacheHitTokens, 7);

  EXPECT_EQ(rig.Kinds(), (std::vector<Kind>{Kind::kReasoning, Kind::kText, Kind::kToolDispatch,
                                            Kind::kToolDispatch, Kind::kToolDispatch,
                                            Kind::kToolResult, Kind::kText, Kind::kMessage}));
  const auto events = rig.Events();
  const event::Tool& start = events[2].Tool;
  EXPECT_EQ(start.ID, "c1");
  EXPECT_TRUE(start.Partial);
  EXPECT_TRUE(start.ReadOnly);
  EXPECT_EQ(start.AttemptId, "sa-1-42");
  EXPECT_EQ(start.ArgChars, 0);
  EXPECT_EQ(events[3].Tool.ArgChars, 12);
  EXPECT_EQ(events[4].Tool.Name, "web_search");
  EXPECT_EQ(events[4].Tool.AttemptId, "sa-1-42");
  // The closing message shows the answer without the goal marker.
  EXPECT_EQ(events[7].Text, "Hello");
  EXPECT_EQ(events[7].Reasoning, "think");
}

TEST(StreamTest, EmptyStreamIsNoErrorAndNoMessage) {
  Rig rig;
  const StreamResult result = rig.Run();
  EXPECT_FALSE(result.Err);
  EXPECT_EQ(result.Text, "");
  EXPECT_EQ(result.Reasoning, "");
  EXPECT_FALSE(result.Usage);
  EXPECT_TRUE(rig.Kinds().empty());
}

TEST(StreamTest, StreamedCallsUpsertById) {
  const struct {
    const char* Name;
    std::vector<transcript::ToolCall> Starts;
    std::vector<std::string> WantNames;
  } cases[] = {
      {"same id keeps the later", {Call("a", "first"), Call("a", "second")}, {"second"}},
      {"empty ids are all kept", {Call("", "x"), Call("", "y")}, {"x", "y"}},
      {"distinct ids in order", {Call("a", "x"), Call("b", "y"), Call("a", "z")}, {"z", "y"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    std::vector<Chunk> chunks;
    for (const auto& call : c.Starts) {
      chunks.push_back(ToolChunk(transcript::kChunkToolCallStart, call));
    }
    // A start chunk without a call counts as a tool delta and shows nothing.
    Chunk bare;
    bare.Type = transcript::kChunkToolCallStart;
    chunks.push_back(bare);
    chunks.push_back(ErrorChunk(base::New("boom")));
    rig.Chunks = Scripted(std::move(chunks));
    const StreamResult result = rig.Run();
    std::vector<std::string> names;
    for (const auto& call : result.StreamedCalls) names.push_back(call.Name);
    EXPECT_EQ(names, c.WantNames) << c.Name;
    EXPECT_TRUE(result.SawToolDelta) << c.Name;
    EXPECT_EQ(rig.Kinds().size(), c.Starts.size()) << c.Name;
  }
}

TEST(StreamTest, ProgressEventsArePacedButEverySizeCounts) {
  Rig rig;
  base::FakeClock clock;
  rig.Services.Clock = &clock;
  base::Channel<Chunk> chunks;  // unbuffered: one chunk at a time
  rig.Chunks = chunks;
  // Ten progress chunks 100 ms apart: events at 0, 300, 600 and 900 ms
  // (each more than 250 ms after the previous one).
  std::thread producer([&] {
    for (int i = 0; i < 10; ++i) {
      if (i > 0) {
        // Move time only once the stream waits again, so each chunk is
        // handled at its own time.
        ASSERT_TRUE(::quillmar::testing::Eventually([&] { return chunks.WaitingReceivers() > 0; }));
        clock.Advance(std::chrono::milliseconds(100));
      }
      chunks.Send(ToolChunk(transcript::kChunkToolCallArgsDelta, Call("c", "write_file"),
                            i == 5 ? 5000 : 100 * (i + 1)));
    }
    chunks.Close();
  });
  const StreamResult result = rig.Run();
  producer.join();
  std::vector<int64_t> shown;
  for (const auto& e : rig.Events()) {
    if (e.Kind == Kind::kToolDispatch) shown.push_back(e.Tool.ArgChars);
  }
  EXPECT_EQ(shown, (std::vector<int64_t>{100, 400, 700, 1000}));
  EXPECT_EQ(result.MaxArgChars, 5000);
}

TEST(StreamTest, FailuresKeepWhatArrived) {
  const transcript::Usage reported = UsageOf(50, 500);
  const struct {
    const char* Name;
    base::Error Err;
    bool WithUsage;
    bool WantInterrupted;
    bool WantEstimate;
  } cases[] = {
      {"interrupted stream", provider::MakeStreamInterrupted(base::New("eof"), "premature_eof"),
       false, true, true},
      {"interrupted keeps larger reported tokens",
       provider::MakeStreamInterrupted(base::New("eof")), true, true, true},
      {"other error keeps the usage as reported", base::New("bad gateway"), true, false, false},
      {"cancellation error is estimated", base::kErrCanceled, false, false, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    std::vector<Chunk> chunks = {Reasoning("123456789"), TextChunk("0123456789"),
                                 ToolChunk(transcript::kChunkToolCallStart, Call("c1", "bash"))};
    if (c.WithUsage) chunks.push_back(UsageChunk(reported));
    chunks.push_back(ErrorChunk(c.Err));
    chunks.push_back(TextChunk("never read"));
    rig.Chunks = Scripted(std::move(chunks));
    const StreamResult result = rig.Run();

    EXPECT_TRUE(base::Is(result.Err, c.Err)) << c.Name;
    EXPECT_EQ(result.Interrupted, c.WantInterrupted) << c.Name;
    EXPECT_EQ(result.Text, "0123456789") << c.Name;
    EXPECT_EQ(result.Reasoning, "123456789") << c.Name;
    EXPECT_TRUE(result.SawToolDelta) << c.Name;
    EXPECT_EQ(result.StreamedCalls.size(), 1u) << c.Name;
    EXPECT_EQ(rig.Kinds().back(), Kind::kToolDispatch) << c.Name << ": no message event";
    if (!c.WithUsage && !c.WantEstimate) {
      EXPECT_FALSE(result.Usage) << c.Name;
      continue;
    }
    ASSERT_TRUE(result.Usage) << c.Name;
    if (c.WantEstimate) {
      EXPECT_EQ(result.Usage->FinishReason, "interrupted") << c.Name;
    } else {
      EXPECT_EQ(*result.Usage, reported) << c.Name;
    }
    if (c.WithUsage) {
      EXPECT_EQ(result.Usage->CompletionTokens, 500) << c.Name;
    } else {
      EXPECT_TRUE(result.Usage->Unknown) << c.Name;
      EXPECT_EQ(result.Usage->CompletionTokens, 6) << c.Name;
    }
  }
}

TEST(StreamTest, PreparationAndOpeningErrorsComeBeforeAnyEvent) {
  const base::Error prepare_failed = base::New("prepare failed");
  const base::Error open_failed = base::New("open failed");
  {
    Rig rig;
    bool opened = false;
    rig.Services.PrepareRequest = [&](const base::Context&) -> base::Result<provider::Request> {
      return base::Fail(prepare_failed);
    };
    rig.Services.OpenStream = [&](const base::Context&,
                                  const provider::Request&) -> base::Result<base::Channel<Chunk>> {
      opened = true;
      return rig.Chunks;
    };
    const StreamResult result = rig.Run();
    EXPECT_EQ(result.Err, prepare_failed);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(result.Usage);
  }
  {
    Rig rig;
    rig.Services.OpenStream = [&](const base::Context& ctx,
                                  const provider::Request&) -> base::Result<base::Channel<Chunk>> {
      // The provider reports its retries before the stream is established.
      const provider::RetryNotify* notify = provider::RetryNotifyFromContext(ctx);
      if (notify != nullptr) (*notify)(provider::RetryInfo{2, 10, {}, base::New("503")});
      return base::Fail(open_failed);
    };
    const StreamResult result = rig.Run();
    EXPECT_EQ(result.Err, open_failed);
    ASSERT_EQ(rig.Kinds(), std::vector<Kind>{Kind::kRetrying});
    EXPECT_EQ(rig.Events()[0].RetryAttempt, 2);
    EXPECT_EQ(rig.Events()[0].RetryMax, 10);
    EXPECT_EQ(rig.Events()[0].RetryScope, "headers");
  }
}

TEST(StreamTest, CancellationReturnsWhatArrivedWithAnEstimate) {
  for (const bool by_registry : {false, true}) {
    Rig rig;
    auto [ctx, cancel] = base::WithCancel(base::Context());
    base::CancelFunc registered;
    int released = 0;
    rig.Services.TrackHostStream = [&](base::CancelFunc stream_cancel) {
      registered = std::move(stream_cancel);
      return std::function<void()>([&] { ++released; });
    };
    // The provider keeps the stream open; the cancel comes once the last
    // delta was shown.
    rig.Chunks = Scripted({Reasoning("123456789"), TextChunk("0123456789")}, /*keep_open=*/true);
    event::FuncSink trigger([&](const event::Event& e) {
      if (e.Kind == Kind::kText) by_registry ? registered() : cancel();
    });
    const StreamResult result = StreamWithFrozen(ctx, rig.Attempt, &trigger, rig.Services);

    EXPECT_TRUE(base::Is(result.Err, base::kErrCanceled)) << by_registry;
    EXPECT_FALSE(result.Interrupted);
    EXPECT_EQ(result.Text, "0123456789");
    ASSERT_TRUE(result.Usage);
    EXPECT_TRUE(result.Usage->Unknown);
    EXPECT_TRUE(result.Usage->Estimated);
    EXPECT_EQ(result.Usage->FinishReason, "interrupted");
    EXPECT_EQ(result.Usage->ReasoningTokens, 3);
    EXPECT_EQ(result.Usage->CompletionTokens, 6);
    EXPECT_EQ(result.Usage->TotalTokens, 6);
    EXPECT_EQ(released, 1) << by_registry;
    cancel();
  }
}

TEST(StreamTest, ProviderContextEndsWhenTheStreamReturns) {
  Rig rig;
  rig.Chunks = Scripted({TextChunk("hi")});
  (void)rig.Run();
  // The provider's reader is told to stop on every way out.
  EXPECT_TRUE(rig.OpenedWith.Done());
}

// A hook that rewrites the reasoning into fixed text.
class RewritingHooks : public ToolHooks {
 public:
  explicit RewritingHooks(std::string answer) : answer_(std::move(answer)) {}
  bool HasPostLlmCall() const override { return true; }
  std::string PostLlmCall(const base::Context&, std::string_view, int step) override {
    Steps.push_back(step);
    return answer_;
  }
  std::vector<int> Steps;

 private:
  std::string answer_;
};

TEST(StreamTest, PostLlmCallHookShowsOnlyItsAnswer) {
  const struct {
    const char* Name;
    std::string Answer;
    bool SignedReasoning;
    std::string WantStored;
    std::vector<Kind> WantKinds;
  } cases[] = {
      {"rewrite stored", "short", false, "short", {Kind::kText, Kind::kReasoning, Kind::kMessage}},
      {"signed reasoning keeps the raw text",
       "short",
       true,
       "long raw reasoning",
       {Kind::kText, Kind::kReasoning, Kind::kMessage}},
      {"empty answer emits no reasoning", "", false, "", {Kind::kText, Kind::kMessage}},
  };
  for (const auto& c : cases) {
    Rig rig;
    RewritingHooks hooks(c.Answer);
    rig.Services.Hooks = &hooks;
    Chunk reasoning = Reasoning("long raw reasoning");
    if (c.SignedReasoning) reasoning.MutableExtra().Signature = "sig";
    rig.Chunks = Scripted({reasoning, TextChunk("answer")});
    const StreamResult result = rig.Run();
    EXPECT_EQ(result.Reasoning, c.WantStored) << c.Name;
    EXPECT_EQ(rig.Kinds(), c.WantKinds) << c.Name;
    EXPECT_EQ(hooks.Steps, std::vector<int>{3}) << c.Name;
    EXPECT_EQ(rig.Events().back().Reasoning, c.Answer) << c.Name;
  }
}

// A provider that needs every message's reasoning back.
class RoundTripProvider : public provider::Provider {
 public:
  std::string Name() const override { return "round-trip"; }
  base::Result<base::Channel<Chunk>> Stream(const base::Context&,
                                            const provider::Request&) override {
    return base::Fail(base::New("unused"));
  }
  provider::Capabilities Capabilities() const override {
    provider::Capabilities caps;
    caps.RequiresReasoningRoundTrip = true;
    return caps;
  }
};

TEST(StreamTest, ProviderThatNeedsRawReasoningKeepsItUnderAHook) {
  Rig rig;
  RewritingHooks hooks("short");
  RoundTripProvider provider;
  rig.Services.Hooks = &hooks;
  rig.Services.Provider = &provider;
  rig.Chunks = Scripted({Reasoning("raw"), TextChunk("answer")});
  const StreamResult result = rig.Run();
  EXPECT_EQ(result.Reasoning, "raw");
  EXPECT_EQ(rig.Events().back().Reasoning, "short");
}

class ScriptedInterceptor : public ProviderResponseInterceptor {
 public:
  std::function<base::Result<ProviderResponse>(ProviderResponse)> Fn;
  base::Result<ProviderResponse> InterceptProviderResponse(const base::Context&,
                                                           ProviderResponse response) override {
    return Fn(std::move(response));
  }
};

TEST(StreamTest, InterceptorRewritesAndItsIdentityRules) {
  const std::string reasoning_item =
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"x"})";
  const std::string message_item = R"({"id":"m1","type":"message"})";
  const struct {
    const char* Name;
    std::function<void(ProviderResponse&)> Change;
    bool WantIdentityKept;
    std::string WantShownReasoning;
  } cases[] = {
      {"text only", [](ProviderResponse& r) { r.Text = "rewritten"; }, true, "raw"},
      {"reasoning", [](ProviderResponse& r) { r.Reasoning = "other"; }, false, "other"},
      {"signature", [](ProviderResponse& r) { r.Signature = "forged"; }, false, "raw"},
  };
  for (const auto& c : cases) {
    Rig rig;
    ScriptedInterceptor interceptor;
    interceptor.Fn = [&](ProviderResponse r) -> base::Result<ProviderResponse> {
      EXPECT_EQ(r.Text, "answer");
      EXPECT_EQ(r.Signature, "sig");
      c.Change(r);
      return r;
    };
    rig.Services.Interceptor = &interceptor;
    Chunk reasoning = Reasoning("raw");
    reasoning.MutableExtra().Signature = "sig";
    reasoning.MutableExtra().ReasoningId = "rs_1";
    reasoning.MutableExtra().ThinkingBlock =
        transcript::ThinkingBlock{"thinking", "raw", "sig", ""};
    rig.Chunks = Scripted(
        {reasoning, ItemChunk(reasoning_item), ItemChunk(message_item), TextChunk("answer")});
    const StreamResult result = rig.Run();
    ASSERT_FALSE(result.Err) << c.Name;
    EXPECT_EQ(result.Meta.ThinkingBlocks.size(), c.WantIdentityKept ? 1u : 0u) << c.Name;
    EXPECT_EQ(result.Meta.ReasoningId, c.WantIdentityKept ? "rs_1" : "") << c.Name;
    EXPECT_EQ(result.ResponsesItems.size(), c.WantIdentityKept ? 2u : 1u) << c.Name;
    EXPECT_TRUE(result.Meta.Replayable) << c.Name;
    EXPECT_EQ(rig.Events().back().Kind, Kind::kMessage) << c.Name;
    EXPECT_EQ(rig.Events().back().Reasoning, c.WantShownReasoning) << c.Name;
  }
}

TEST(StreamTest, InterceptorRefusalKeepsOnlyTheStreamingFacts) {
  Rig rig;
  ScriptedInterceptor interceptor;
  const base::Error refused = base::New("extension blocked provider.response: no");
  interceptor.Fn = [&](ProviderResponse) -> base::Result<ProviderResponse> {
    return base::Fail(refused);
  };
  rig.Services.Interceptor = &interceptor;
  rig.Chunks = Scripted({TextChunk("answer"),
                         ToolChunk(transcript::kChunkToolCall, Call("c1", "bash", "{}")),
                         UsageChunk(UsageOf(1, 1))});
  const StreamResult result = rig.Run();
  EXPECT_EQ(result.Err, refused);
  EXPECT_EQ(result.Text, "");
  EXPECT_TRUE(result.Calls.empty());
  EXPECT_FALSE(result.Usage);
  EXPECT_TRUE(result.SawToolDelta);
  EXPECT_EQ(result.StreamedCalls.size(), 1u);
  EXPECT_EQ(result.MaxArgChars, 2);
  EXPECT_EQ(rig.Kinds(), std::vector<Kind>{Kind::kText});
}

TEST(BestEffortStreamUsageTest, Table) {
  transcript::Usage reported;
  reported.PromptTokens = 100;
  reported.CompletionTokens = 500;
  reported.TotalTokens = 600;
  const struct {
    const char* Name;
    std::optional<transcript::Usage> Usage;
    int64_t Text, Reasoning;
    std::optional<transcript::Usage> Want;
  } cases[] = {
      {"nothing at all", std::nullopt, 0, 0, std::nullopt},
      {"cut stream without usage", std::nullopt, 10, 9,
       transcript::Usage{.Unknown = true,
                         .CompletionTokens = 6,
                         .TotalTokens = 6,
                         .ReasoningTokens = 3,
                         .FinishReason = "interrupted",
                         .Estimated = true}},
      {"larger reported tokens stay", reported, 40, 0,
       transcript::Usage{.PromptTokens = 100,
                         .CompletionTokens = 500,
                         .TotalTokens = 600,
                         .FinishReason = "interrupted"}},
      {"total follows the raised completion", transcript::Usage{.PromptTokens = 100}, 8, 0,
       transcript::Usage{.PromptTokens = 100,
                         .CompletionTokens = 2,
                         .TotalTokens = 102,
                         .FinishReason = "interrupted",
                         .Estimated = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BestEffortStreamUsage(c.Usage, c.Text, c.Reasoning, "interrupted"), c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::agent::stream
