#include "turnevent/turn_status.h"

#include <gtest/gtest.h>

namespace quillmar::turnevent {
namespace {

TEST(NextTurnStatusTest, Table) {
  struct Case {
    const char* Current;
    const char* Target;
    const char* Want;  // nullptr: refused
    const char* Error;
  };
  const Case cases[] = {
      {"", "completed", "completed", nullptr},
      {"", "whatever", "whatever", nullptr},
      {"queued", "queued", "queued", nullptr},
      {"queued", "completed", "completed", nullptr},
      {"queued", "in_progress", "in_progress", nullptr},
      {"in_progress", "queued", nullptr, "invalid turn status transition in_progress -> queued"},
      {"in_progress", "waiting_user", "waiting_user", nullptr},
      {"waiting_user", "in_progress", "in_progress", nullptr},
      {"waiting_user", "bogus", nullptr, "invalid turn status transition waiting_user -> bogus"},
      {"in_progress", "cancelling", "cancelling", nullptr},
      {"cancelling", "in_progress", "cancelling", nullptr},
      {"cancelling", "queued", "cancelling", nullptr},
      {"cancelling", "bogus", "cancelling", nullptr},
      {"cancelling", "failed", "failed", nullptr},
      {"completed", "failed", nullptr, "turn is already terminal (completed)"},
      {"completed", "completed", "completed", nullptr},
      {"interrupted", "in_progress", nullptr, "turn is already terminal (interrupted)"},
      {"foreign", "foreign", "foreign", nullptr},
      {"foreign", "completed", nullptr, "invalid turn status transition foreign -> completed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Current) + " -> " + c.Target);
    auto got = NextTurnStatus(c.Current, c.Target);
    if (c.Want != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.Want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.Error);
    }
  }
}

TEST(NewTurnIdTest, FormAndFreshness) {
  const std::string a = NewTurnId().value();
  const std::string b = NewTurnId().value();
  ASSERT_EQ(a.size(), 37u);
  EXPECT_TRUE(a.starts_with("turn_"));
  EXPECT_EQ(a.substr(5).find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST(AddSummaryTest, KeepsNewestSixteenAndReplacesInPlace) {
  std::vector<TerminalSummary> summaries;
  for (int i = 1; i <= 17; ++i) {
    AddSummary(summaries, {.TurnId = "t" + std::to_string(i), .TerminalSequence = uint64_t(i)});
  }
  ASSERT_EQ(summaries.size(), 16u);
  EXPECT_EQ(summaries.front().TurnId, "t2");
  EXPECT_EQ(summaries.back().TurnId, "t17");

  AddSummary(summaries, {.TurnId = "t5", .TerminalSequence = 99});
  ASSERT_EQ(summaries.size(), 16u);
  EXPECT_EQ(summaries.front().TurnId, "t2");
  EXPECT_EQ(summaries[3].TurnId, "t5");
  EXPECT_EQ(summaries[3].TerminalSequence, 99u);
}

TEST(SummaryDurationTest, UnknownOrLaterStartGivesZero) {
  EXPECT_EQ(SummaryDuration(100, 250), 150);
  EXPECT_EQ(SummaryDuration(0, 250), 0);
  EXPECT_EQ(SummaryDuration(300, 250), 0);
  auto text = EncodeTerminalSummary({.TurnId = "t", .TerminalSequence = 3, .Status = "completed"});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"turnId":"t","terminalSeq":3,"status":"completed"})");
}

}  // namespace
}  // namespace quillmar::turnevent
