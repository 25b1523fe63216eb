#include "agent/textsink/nested_sink.h"

#include <gtest/gtest.h>

#include "event/testing/recording_sink.h"

namespace quillmar::agent::textsink {
namespace {

using event::Kind;

TEST(NestedSinkTest, ForwardsToolAndUsageEventsUnderTheParentCall) {
  auto parent = std::make_shared<event::testing::RecordingSink>();
  auto nested = NewNestedSink("P", parent);

  for (Kind kind :
       {Kind::kToolDispatch, Kind::kToolResult, Kind::kToolProgress, Kind::kToolResultPreview,
        Kind::kText, Kind::kReasoning, Kind::kNotice, Kind::kTurnDone, Kind::kMessage}) {
    event::Event e;
    e.Kind = kind;
    e.Tool.ID = "X";
    nested->Emit(e);
  }
  event::Event usage;
  usage.Kind = Kind::kUsage;
  nested->Emit(usage);
  usage.UsageSource = "planner";
  nested->Emit(usage);

  const auto entries = parent->Entries();
  ASSERT_EQ(entries.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].Event.Tool.ID, "P/X");
    EXPECT_EQ(entries[i].Event.Tool.ParentId, "P");
  }
  EXPECT_EQ(entries[4].Event.UsageSource, "subagent");
  EXPECT_EQ(entries[5].Event.UsageSource, "planner");

  // Audit records reach the parent unchanged.
  event::RecordTurnCompletion(nested.get());
  EXPECT_EQ(parent->Entries().back().What, "RecordTurnCompletion");
}

TEST(NestedSinkTest, NoParentDiscards) {
  auto nested = NewNestedSink("P", nullptr);
  ASSERT_NE(nested, nullptr);
  event::Event e;
  e.Kind = Kind::kToolDispatch;
  nested->Emit(e);  // must not crash
}

}  // namespace
}  // namespace quillmar::agent::textsink
