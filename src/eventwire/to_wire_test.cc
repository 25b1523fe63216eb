#include "eventwire/to_wire.h"

#include <gtest/gtest.h>

#include "eventwire/kind_names.h"
#include "eventwire/wire_json.h"

namespace quillmar::eventwire {
namespace {

using event::Kind;

TEST(KindNamesTest, ThirtyOneNamesInIntegerOrder) {
  const auto& names = KindNames();
  ASSERT_EQ(names.size(), 31u);
  EXPECT_EQ(names[0], "turn_started");
  EXPECT_EQ(names[28], "prompt_answered");
  EXPECT_EQ(names[29], "mcp_interaction");
  EXPECT_EQ(names[30], "session_changed");
  for (int i = 0; i < event::kKindCount; ++i) {
    EXPECT_EQ(KindName(static_cast<Kind>(i)), names[i]) << i;
    for (int j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]) << i << " and " << j;
  }
  EXPECT_FALSE(KindName(static_cast<Kind>(-1)));
  EXPECT_FALSE(KindName(static_cast<Kind>(31)));
}

TEST(KindNamesTest, RecoverableKindsAreTheStreamKinds) {
  int recoverable = 0;
  for (std::string_view name : KindNames()) recoverable += WireKindIsRecoverable(name) ? 1 : 0;
  EXPECT_EQ(recoverable, 4);
  for (std::string_view name : {"text", "reasoning", "tool_progress", "stream_attempt"}) {
    EXPECT_TRUE(WireKindIsRecoverable(name)) << name;
  }
  EXPECT_FALSE(WireKindIsRecoverable("message"));
  EXPECT_FALSE(WireKindIsRecoverable(""));
}

TEST(MustReachMirrorTest, EndOfTurnSessionChangeAndFourNotices) {
  struct Case {
    std::string Kind;
    std::string Code;
    bool Must;
  };
  const Case cases[] = {
      {"turn_done", "", true},
      {"session_changed", "", true},
      {"notice", "session_reclaimed", true},
      {"notice", "session_taken_over", true},
      {"notice", "background_job_finished", true},
      {"notice", "session_reclaim_requested", true},
      {"notice", "session_reclaimed_later", false},
      {"notice", "", false},
      {"text", "session_reclaimed", false},
      {"usage", "", false},
  };
  for (const Case& c : cases) {
    Event e;
    e.Kind = c.Kind;
    e.Code = c.Code;
    EXPECT_EQ(EventMustReachMirror(e), c.Must) << c.Kind << "/" << c.Code;
    base::Result<std::string> frame = MarshalEvent(e);
    ASSERT_TRUE(frame);
    EXPECT_EQ(FrameMustReachMirror(*frame), c.Must) << *frame;
  }
  EXPECT_FALSE(FrameMustReachMirror("not json"));
  EXPECT_FALSE(FrameMustReachMirror(R"({"kind":"turn_done","seq":"x"})"))
      << "a frame that does not decode never must-reach";
}

TEST(ToWireTest, NoticeLevelsAndFieldsNeverSent) {
  event::Event e;
  e.Kind = Kind::kNotice;
  for (int level : {0, 1, 2, -1}) {
    e.Level = static_cast<event::Level>(level);
    EXPECT_EQ(ToWire(e).Level, level == 1 ? "warn" : "info") << level;
  }
  // Kinds other than notice carry no level and no code.
  e.Kind = Kind::kText;
  e.Code = "x";
  EXPECT_EQ(ToWire(e).Level, "");
  EXPECT_EQ(ToWire(e).Code, "");
}

TEST(ToWireTest, TurnDoneErrorText) {
  event::Event e;
  e.Kind = Kind::kTurnDone;
  EXPECT_EQ(ToWire(e).Err, "");
  e.Err = base::Wrap(base::New("quota exhausted"), "stream");
  EXPECT_EQ(ToWire(e).Err, "stream: quota exhausted");
  e.Kind = Kind::kToolResult;
  EXPECT_EQ(ToWire(e).Err, "") << "only turn_done sends the error";
}

TEST(ToWireTest, TurnPhaseFallsBackToText) {
  event::Event e;
  e.Kind = Kind::kTurnPhase;
  e.Text = "verifying";
  EXPECT_EQ(ToWire(e).Phase, "verifying");
  e.PhaseName = "reviewing";
  EXPECT_EQ(ToWire(e).Phase, "reviewing");
}

TEST(ToWireTest, MemoryCitationsWithoutIdSourceOrNoteAreDropped) {
  std::vector<transcript::MemoryCitation> citations = {
      {.LineStart = 1, .Kind = "fact"}, {.Note = "kept"}, {.Id = "kept too"}};
  std::vector<MemoryCitation> wire = ToWireMemoryCitations(citations);
  ASSERT_EQ(wire.size(), 2u);
  EXPECT_EQ(wire[0].Note, "kept");
  EXPECT_TRUE(ToWireMemoryCitations({{.LineStart = 1}}).empty());
}

TEST(ToWireTest, AskRequiredComesFromOptionalAlone) {
  struct Case {
    bool Required;
    bool Optional;
    bool Want;
  };
  for (const Case& c : {Case{false, false, true}, Case{true, false, true}, Case{true, true, false},
                        Case{false, true, false}}) {
    event::AskQuestion q{.Required = c.Required, .Optional = c.Optional};
    EXPECT_EQ(AskQuestionRequired(q), c.Want);
    EXPECT_EQ(ToWireAsk("a", {q}).Questions.at(0).Required, c.Want);
  }
}

TEST(ToWireTest, GuardianUsageIsPricedWhenItHasPricing) {
  event::GuardianResult g{
      .ID = "g",
      .DurationMs = 40,
      .Usage = transcript::Usage{
          .PromptTokens = 2'000'000, .ReasoningTokens = 5, .ContextPromptTokens = 99}};
  Guardian unpriced = ToWireGuardian(g);
  ASSERT_TRUE(unpriced.Usage);
  EXPECT_EQ(unpriced.Usage->PromptTokens, 2'000'000);
  EXPECT_EQ(unpriced.Usage->ReasoningTokens, 5);
  EXPECT_EQ(unpriced.Usage->ContextPromptTokens, 0) << "only the main counts";
  EXPECT_FALSE(unpriced.Usage->CostQuote);

  g.Pricing = transcript::Pricing{.Input = 1.5, .Currency = "CNY"};
  Guardian priced = ToWireGuardian(g);
  ASSERT_TRUE(priced.Usage && priced.Usage->CostQuote);
  EXPECT_DOUBLE_EQ(priced.Usage->Cost, 3);
  EXPECT_DOUBLE_EQ(priced.Usage->CostUsd, 3);
  EXPECT_EQ(priced.Usage->Currency, "¥");
  EXPECT_EQ(priced.Usage->CurrencyCode, "CNY");
  EXPECT_EQ(priced.Usage->DisplayStatus, "") << "the guardian's usage carries only the cost keys";
}

TEST(ToWireTest, UsagePricedWithoutContextWhenTheQuoteIsMissing) {
  event::Event e;
  e.Kind = Kind::kUsage;
  e.Usage = transcript::Usage{.CompletionTokens = 1'000'000};
  e.Pricing = transcript::Pricing{.Output = 4, .Currency = "CNY"};
  Event wire = ToWire(e);
  ASSERT_TRUE(wire.Usage && wire.Usage->CostQuote);
  EXPECT_DOUBLE_EQ(wire.Usage->Cost, 4);
  EXPECT_EQ(wire.Usage->Currency, "¥");

  e.Pricing.reset();
  wire = ToWire(e);
  ASSERT_TRUE(wire.Usage);
  EXPECT_FALSE(wire.Usage->CostQuote) << "neither quote nor pricing: counts only";
  EXPECT_EQ(wire.Usage->Cost, 0);
}

}  // namespace
}  // namespace quillmar::eventwire
