#include "event/vocabulary.h"

#include <gtest/gtest.h>

#include "event/event.h"

namespace quillmar::event {
namespace {

TEST(TerminalTest, OnlyTheFourEndStatesExactly) {
  struct Case {
    std::string Status;
    bool Terminal;
  };
  const Case cases[] = {
      {"completed", true},       {"failed", true},      {"interrupted", true},
      {"protocol_failed", true}, {"queued", false},     {"in_progress", false},
      {"waiting_user", false},   {"cancelling", false}, {"", false},
      {"Completed", false},      {"FAILED", false},     {"completed ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Terminal(c.Status), c.Terminal) << '"' << c.Status << '"';
}

TEST(SubagentProgressNameTest, ProgressNamesAndReservedPrefix) {
  struct Case {
    std::string Name;
    bool Progress;
    bool Reserved;
  };
  const Case cases[] = {
      {"quillmar.subagent.text", true, true},
      {"quillmar.subagent.notice", true, true},
      {"quillmar.subagent.status", true, true},
      {"quillmar.subagent.reasoning", true, true},
      {"quillmar.subagent.", false, true},
      {"quillmar.subagent.textx", false, true},
      {"quillmar.subagent.text.more", false, true},
      {"quillmar.subagent.other", false, true},
      {"quillmar.subagent", false, false},
      {"Quillmar.subagent.text", false, false},
      {"read_file", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSubagentProgressName(c.Name), c.Progress) << c.Name;
    EXPECT_EQ(IsReservedSubagentProgressName(c.Name), c.Reserved) << c.Name;
  }
}

TEST(EventTest, ZeroEventIsAnEmptyTurnStarted) {
  Event zero;
  EXPECT_EQ(zero.Kind, Kind::kTurnStarted);
  EXPECT_EQ(static_cast<int>(zero.Kind), 0);
  EXPECT_EQ(zero, Event{});
  Event text;
  text.Kind = Kind::kText;
  EXPECT_NE(text, zero);
}

}  // namespace
}  // namespace quillmar::event
