#include "provider/reasoning_replay.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transcript/transcript_test_util.h"

namespace quillmar::provider {
namespace {

using transcript::testutil::Assistant;
using transcript::testutil::Call;
using transcript::testutil::LocalOnly;
using transcript::testutil::Result;
using transcript::testutil::Summary;
using transcript::testutil::User;
using Lines = std::vector<std::string>;

// A provider with the reasoning capabilities that the clients have.
class ReplayProvider : public Provider {
 public:
  provider::ReasoningReplayCapabilities Caps;
  bool ToolCallReasoning = true;
  bool RoundTrip = false;
  bool EmptyFallback = false;

  std::string Name() const override { return "replay"; }
  base::Result<base::Channel<transcript::Chunk>> Stream(const base::Context&,
                                                        const Request&) override {
    return base::Fail(base::New("not used"));
  }
  provider::Capabilities Capabilities() const override {
    return {.RequiresToolCallReasoning = ToolCallReasoning,
            .RequiresReasoningRoundTrip = RoundTrip,
            .ReasoningReplay = Caps,
            .AllowsEmptyReasoningFallback = EmptyFallback};
  }
};

// The same with its own conversion of messages it cannot replay as stored.
class ConvertingProvider : public ReplayProvider, public ReasoningReplayConverter {
 public:
  std::optional<transcript::Message> ConvertReasoningReplay(
      const transcript::Message& message) const override {
    if (message.ReasoningContent.empty()) return std::nullopt;
    transcript::Message converted = message;
    converted.ReasoningSignature = "converted";
    return converted;
  }
};

// A provider that decides per message.
class PolicyProvider : public ReplayProvider, public AssistantReasoningReplayPolicy {
 public:
  bool RequiresAssistantReasoningReplay(const transcript::Message& message) const override {
    return message.Content == "needs replay";
  }
};

class BareProvider : public Provider {
 public:
  std::string Name() const override { return "bare"; }
  base::Result<base::Channel<transcript::Chunk>> Stream(const base::Context&,
                                                        const Request&) override {
    return base::Fail(base::New("not used"));
  }
};

std::unique_ptr<ReplayProvider> Anthropic(bool require_signature) {
  auto p = std::make_unique<ReplayProvider>();
  p->Caps = {std::string(kReplayFormatAnthropicThinking), require_signature, ""};
  return p;
}

std::unique_ptr<ReplayProvider> Chat() {
  auto p = std::make_unique<ReplayProvider>();
  p->Caps = {std::string(kReplayFormatChatCompletions), false, "empty-field"};
  return p;
}

std::unique_ptr<ReplayProvider> Responses() {
  auto p = std::make_unique<ReplayProvider>();
  p->Caps = {std::string(kReplayFormatResponsesItems), false, "omit-item"};
  return p;
}

transcript::Message CallingWith(std::function<void(transcript::Message&)> set) {
  transcript::Message m = Assistant("", {Call("c1", "read")});
  set(m);
  return m;
}

TEST(HasReplayableReasoningTest, PerFormat) {
  const auto signed_thinking = transcript::ThinkingBlock{"thinking", "t", "sig", ""};
  const auto unsigned_thinking = transcript::ThinkingBlock{"thinking", "t", " ", ""};
  const auto redacted = transcript::ThinkingBlock{"redacted_thinking", "", "", "opaque"};
  const auto empty_redacted = transcript::ThinkingBlock{"redacted_thinking", "", "", ""};
  struct Case {
    const char* Name;
    std::unique_ptr<ReplayProvider> Provider;
    std::function<void(transcript::Message&)> Set;
    bool Want;
  } cases[] = {
      {"signed thinking", Anthropic(true),
       [&](transcript::Message& m) {
         m.ThinkingBlocks = {signed_thinking, redacted};
       },
       true},
      {"unsigned thinking with signature required", Anthropic(true),
       [&](transcript::Message& m) { m.ThinkingBlocks = {unsigned_thinking}; }, false},
      {"unsigned thinking without signature required", Anthropic(false),
       [&](transcript::Message& m) { m.ThinkingBlocks = {unsigned_thinking}; }, true},
      {"empty redacted block disqualifies all", Anthropic(false),
       [&](transcript::Message& m) {
         m.ThinkingBlocks = {signed_thinking, empty_redacted};
       },
       false},
      {"unknown block type", Anthropic(false),
       [&](transcript::Message& m) {
         m.ThinkingBlocks = {transcript::ThinkingBlock{"text", "t", "sig", ""}};
       },
       false},
      {"signature without blocks", Anthropic(true),
       [](transcript::Message& m) { m.ReasoningSignature = "sig"; }, true},
      {"required signature missing, text present", Anthropic(true),
       [](transcript::Message& m) { m.ReasoningContent = "thought"; }, false},
      {"blank signature decides over text", Anthropic(false),
       [](transcript::Message& m) {
         m.ReasoningSignature = "  ";
         m.ReasoningContent = "thought";
       },
       false},
      {"anthropic format falls back to text", Anthropic(false),
       [](transcript::Message& m) { m.ReasoningContent = "thought"; }, true},
      {"chat text", Chat(), [](transcript::Message& m) { m.ReasoningContent = "thought"; }, true},
      {"chat blank text", Chat(), [](transcript::Message& m) { m.ReasoningContent = " \n"; },
       false},
      {"chat ignores blocks", Chat(),
       [&](transcript::Message& m) { m.ThinkingBlocks = {signed_thinking}; }, false},
      {"responses reasoning item", Responses(),
       [](transcript::Message& m) {
         m.ResponsesItems = {R"({"type":"message"})",
                             R"({"type":"reasoning","encrypted_content":"e"})"};
       },
       true},
      {"responses item not replayable, text is", Responses(),
       [](transcript::Message& m) {
         m.ResponsesItems = {R"({"type":"reasoning","status":"incomplete","summary":[]})"};
         m.ReasoningContent = "thought";
       },
       true},
      {"in progress", Chat(),
       [](transcript::Message& m) {
         m.ReasoningContent = "thought";
         m.ReasoningStatus = "in_progress";
       },
       false},
      {"truncated state", Chat(),
       [](transcript::Message& m) {
         m.ReasoningContent = "thought";
         m.ReasoningState = "truncated";
       },
       false},
      {"empty state is acceptable", Chat(),
       [](transcript::Message& m) {
         m.ReasoningContent = "thought";
         m.ReasoningState = "empty";
       },
       true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(HasReplayableReasoning(c.Provider.get(), CallingWith(c.Set)), c.Want) << c.Name;
  }
}

TEST(DecideReasoningReplayTest, Decisions) {
  auto chat = Chat();
  auto chat_fallback = Chat();
  chat_fallback->EmptyFallback = true;
  auto round_trip = Chat();
  round_trip->ToolCallReasoning = false;
  round_trip->RoundTrip = true;
  auto anthropic = Anthropic(true);
  ConvertingProvider converting;
  converting.Caps = anthropic->Caps;
  PolicyProvider policy;
  BareProvider bare;

  const transcript::Message plain_answer = Assistant("text");
  const transcript::Message calls_without_reasoning = CallingWith([](transcript::Message&) {});
  const transcript::Message calls_with_text =
      CallingWith([](transcript::Message& m) { m.ReasoningContent = "t"; });
  const transcript::Message signed_in_progress = CallingWith([](transcript::Message& m) {
    m.ReasoningSignature = "sig";
    m.ReasoningStatus = "in_progress";
  });
  transcript::Message needs_replay = Assistant("needs replay");

  struct Case {
    const char* Name;
    const Provider* Provider;
    bool Complete;
    const transcript::Message& Message;
    std::string_view Want;
  } cases[] = {
      {"no provider", nullptr, false, calls_without_reasoning, kReplayDirect},
      {"no capabilities", &bare, true, calls_without_reasoning, kReplayDirect},
      {"answer without calls needs nothing", chat.get(), false, plain_answer, kReplayDirect},
      {"stream did not end", chat.get(), false, calls_with_text, kReplayReject},
      {"replayable", chat.get(), true, calls_with_text, kReplayDirect},
      {"missing reasoning", chat.get(), true, calls_without_reasoning, kReplayRecover},
      {"missing reasoning, empty fallback", chat_fallback.get(), true, calls_without_reasoning,
       kReplayCompatible},
      {"round trip covers answers", round_trip.get(), true, plain_answer, kReplayRecover},
      {"in progress rejected despite signature", anthropic.get(), true, signed_in_progress,
       kReplayReject},
      {"unsigned but convertible", &converting, true, calls_with_text, kReplayCompatible},
      {"neither signed nor convertible", &converting, true, calls_without_reasoning,
       kReplayRecover},
      {"policy says no", &policy, true, calls_without_reasoning, kReplayDirect},
      {"policy says yes", &policy, true, needs_replay, kReplayRecover},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideReasoningReplay(c.Provider, c.Complete, c.Message), c.Want) << c.Name;
    const bool can = c.Want == kReplayDirect || c.Want == kReplayCompatible;
    if (c.Complete) EXPECT_EQ(CanReplayAssistantMessage(c.Provider, c.Message), can) << c.Name;
  }
}

TEST(ReplayProbesTest, AbsentProviderHasNoCapabilities) {
  EXPECT_EQ(ReplayCapabilities(nullptr), ReasoningReplayCapabilities{});
  EXPECT_FALSE(RequiresAssistantReasoningReplay(nullptr, CallingWith([](transcript::Message&) {})));
  EXPECT_FALSE(AllowsEmptyReasoningFallback(nullptr));
  EXPECT_FALSE(CompatibleReplayMessage(
                   nullptr, CallingWith([](transcript::Message& m) { m.ReasoningContent = "t"; }))
                   .has_value());
  ConvertingProvider converting;
  transcript::Message unfinished = CallingWith([](transcript::Message& m) {
    m.ReasoningContent = "t";
    m.ReasoningStatus = "incomplete";
  });
  EXPECT_FALSE(CompatibleReplayMessage(&converting, unfinished).has_value());
  transcript::Message user = User("q");
  user.ReasoningContent = "t";
  EXPECT_FALSE(CompatibleReplayMessage(&converting, user).has_value());
}

TEST(ProjectReplaySafeMessagesTest, StripsWhatCannotBeReplayed) {
  const auto chat = Chat();
  auto reasoned = [](transcript::Message m) {
    m.ReasoningContent = "thought";
    return m;
  };
  transcript::Message loaded = Assistant("I will look.", {Call("c1", "read"), Call("c2", "grep")});
  loaded.ReasoningId = "rs_1";
  loaded.ReasoningState = "incomplete";
  loaded.ResponsesItems = {R"({"type":"reasoning"})"};
  loaded.ServerSearch = {transcript::ServerSearchCall{"", "s1", "q", {}, ""}};
  struct Case {
    const char* Name;
    std::vector<transcript::Message> Input;
    Lines Want;  // empty: the input itself
  } cases[] = {
      {"all replayable",
       {User("q"), reasoned(Assistant("", {Call("c1", "read")})), Result("c1", "read"),
        Assistant("done")},
       {}},
      {"text kept, calls and results dropped",
       {User("q"), loaded, Result("c1", "read"), Result("c2", "grep"), User("next")},
       {"user q", "assistant I will look.", "user next"}},
      {"blank text dropped with its results",
       {User("q"), Assistant(" \n", {Call("c1", "read"), Call("c2", "grep")}), Result("c1", "read"),
        Result("c2", "grep"), User("next")},
       {"user q", "user next"}},
      {"local-only result ends the dropped run",
       {User("q"), Assistant("", {Call("c1", "read"), Call("c2", "grep")}), Result("c1", "read"),
        LocalOnly(Result("c2", "grep")), Result("c3", "late"), User("next")},
       {"user q", "tool(local) c2/grep ok", "tool c3/late ok", "user next"}},
      {"only the unreplayable group goes",
       {User("q"), reasoned(Assistant("", {Call("c1", "read")})), Result("c1", "read"),
        Assistant("", {Call("c2", "grep")}), Result("c2", "grep"), Assistant("done")},
       {"user q", "assistant [c1/read {}]", "tool c1/read ok", "assistant done"}},
  };
  for (const auto& c : cases) {
    const std::vector<transcript::Message> before = c.Input;
    transcript::MessageList out = ProjectReplaySafeMessages(chat.get(), c.Input);
    EXPECT_EQ(c.Input, before) << c.Name << ": input changed";
    if (c.Want.empty()) {
      EXPECT_EQ(&out.Get(), &c.Input) << c.Name;
      continue;
    }
    EXPECT_TRUE(out.Changed()) << c.Name;
    EXPECT_EQ(Summary(out.Get()), c.Want) << c.Name;
  }
  // The stripped message keeps its text and nothing of its reasoning.
  const std::vector<transcript::Message> input = {loaded, Result("c1", "read"),
                                                  Result("c2", "grep")};
  transcript::MessageList out = ProjectReplaySafeMessages(chat.get(), input);
  ASSERT_EQ(out->size(), 1u);
  transcript::Message want = Assistant("I will look.");
  EXPECT_EQ(out->front(), want);
}

TEST(ProjectReplaySafeMessagesTest, ProvidersThatNeedNothingLeaveTheListAlone) {
  BareProvider bare;
  const std::vector<transcript::Message> messages = {User("q"), Assistant("", {Call("c1", "read")}),
                                                     Result("c1", "read")};
  for (const Provider* p :
       {static_cast<const Provider*>(nullptr), static_cast<const Provider*>(&bare)}) {
    EXPECT_EQ(&ProjectReplaySafeMessages(p, messages).Get(), &messages);
    EXPECT_EQ(&ProjectReasoningStrippedMessages(p, messages).Get(), &messages);
  }
}

TEST(ProjectReplaySafeMessagesTest, ConvertsAndKeepsCompatibleMessages) {
  ConvertingProvider converting;
  converting.Caps = {std::string(kReplayFormatAnthropicThinking), true, ""};
  transcript::Message unsigned_reasoning =
      CallingWith([](transcript::Message& m) { m.ReasoningContent = "t"; });
  const std::vector<transcript::Message> messages = {User("q"), unsigned_reasoning,
                                                     Result("c1", "read")};
  transcript::MessageList out = ProjectReplaySafeMessages(&converting, messages);
  ASSERT_TRUE(out.Changed());
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ(out->at(1).ReasoningSignature, "converted");

  // An empty-reasoning fallback keeps a message without reasoning in strict
  // mode; the stripping projection is not strict and drops it.
  auto fallback = Chat();
  fallback->EmptyFallback = true;
  const std::vector<transcript::Message> bare_calls = {
      User("q"), Assistant("", {Call("c1", "read")}), Result("c1", "read")};
  EXPECT_FALSE(ProjectReplaySafeMessages(fallback.get(), bare_calls).Changed());
  EXPECT_EQ(Summary(ProjectReasoningStrippedMessages(fallback.get(), bare_calls).Get()),
            (Lines{"user q"}));

  transcript::MessageList compatible = ProjectCompatibleReplay(&converting, messages, 1);
  EXPECT_FALSE(compatible.Changed());
  compatible = ProjectCompatibleReplay(&converting, messages, 99);
  EXPECT_TRUE(compatible.Changed());
}

TEST(ProjectReasoningStrippedMessagesTest, DropsReasoningEverywhere) {
  // Only tool calls need reasoning back: answers keep their text and lose
  // their reasoning; calls become text or go.
  const auto chat = Chat();
  transcript::Message answer = Assistant("final");
  answer.ReasoningContent = "why";
  answer.ReasoningSignature = "sig";
  answer.ThinkingBlocks = {transcript::ThinkingBlock{"thinking", "t", "s", ""}};
  transcript::Message calling = Assistant("looking", {Call("c1", "read")});
  calling.ReasoningContent = "why";
  const std::vector<transcript::Message> messages = {
      User("q"),    calling, Result("c1", "read"), answer,
      User("next"), calling, Result("c1", "read")};

  transcript::MessageList out = ProjectReasoningStrippedMessages(chat.get(), messages);
  ASSERT_TRUE(out.Changed());
  EXPECT_EQ(Summary(out.Get()), (Lines{"user q", "assistant looking", "assistant final",
                                       "user next", "assistant looking"}));
  transcript::Message want_answer = Assistant("final");
  want_answer.ReasoningState = "incomplete";
  EXPECT_EQ(out->at(2), want_answer);

  // A prefix leaves the rest as it was.
  transcript::MessageList prefix = ProjectReasoningStrippedMessagesPrefix(chat.get(), messages, 4);
  EXPECT_EQ(Summary(prefix.Get()),
            (Lines{"user q", "assistant looking", "assistant final", "user next",
                   "assistant looking [c1/read {}]", "tool c1/read ok"}));
  EXPECT_EQ(prefix->at(4), messages[5]);

  for (int64_t n : {int64_t{-1}, int64_t{8}}) {
    EXPECT_EQ(&ProjectReasoningStrippedMessagesPrefix(chat.get(), messages, n).Get(), &messages)
        << n;
  }
  EXPECT_EQ(&ProjectReasoningStrippedMessagesPrefix(chat.get(), messages, 1).Get(), &messages);
}

TEST(ResponsesItemsTest, ReplayableReasoning) {
  struct Case {
    const char* Item;
    bool Want;
  } cases[] = {
      {R"({"type":"reasoning","summary":[]})", true},
      {R"({"type":"reasoning","content":"x","status":"completed"})", true},
      {R"({"type":"reasoning","encrypted_content":"e"})", true},
      {R"({"type":"reasoning","summary":null})", false},
      {R"({"type":"reasoning","encrypted_content":""})", false},
      {R"({"type":"reasoning","summary":[],"status":"in_progress"})", false},
      {R"({"type":"reasoning","summary":[],"status":"incomplete"})", false},
      {R"({"type":"message","content":[]})", false},
      {R"({"type":"reasoning","summary":[],"status":7})", false},
      {R"([{"type":"reasoning"}])", false},
      {R"({"type":"reasoning","summary":[)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsReplayableResponsesReasoning(c.Item), c.Want) << c.Item;
}

TEST(ResponsesItemsTest, UpsertAndRemoval) {
  const std::vector<transcript::RawJson> items = {R"({"id":"a","type":"message"})",
                                                  R"({"id":"b","type":"reasoning"})", "not json"};
  struct Case {
    const char* Name;
    transcript::RawJson Item;
    std::vector<transcript::RawJson> Want;
  } cases[] = {
      {"replaces the match in place",
       R"({"id":"b","type":"reasoning","summary":[]})",
       {items[0], R"({"id":"b","type":"reasoning","summary":[]})", items[2]}},
      {"appends a new id", R"({"id":"c"})", {items[0], items[1], items[2], R"({"id":"c"})"}},
      {"appends without id", R"({"type":"x"})", {items[0], items[1], items[2], R"({"type":"x"})"}},
      {"appends what does not decode", "{", {items[0], items[1], items[2], "{"}},
  };
  for (const auto& c : cases) EXPECT_EQ(UpsertResponsesItem(items, c.Item), c.Want) << c.Name;

  EXPECT_EQ(WithoutResponsesReasoning(items),
            (std::vector<transcript::RawJson>{items[0], items[2]}));
}

}  // namespace
}  // namespace quillmar::provider
