#include "agent/stream/server_search_turn.h"

#include <gtest/gtest.h>

#include "event/testing/recording_sink.h"
#include "provider/server_search.h"

namespace quillmar::agent::stream {
namespace {

using event::Kind;

std::vector<Kind> Kinds(const event::testing::RecordingSink& sink) {
  std::vector<Kind> out;
  for (const auto& entry : sink.Entries()) out.push_back(entry.Event.Kind);
  return out;
}

TEST(SearchTurnTest, PendingThenFinishedWithSources) {
  event::testing::RecordingSink sink;
  SearchTurn turn("sa-2-9");
  transcript::ServerSearchCall pending;
  pending.Id = "ws_1";
  pending.Query = "  rust async  ";
  turn.OnChunk(pending, &sink);
  turn.OnChunk(pending, &sink);  // still pending: another dispatch
  transcript::ServerSearchCall done;
  done.Id = "ws_1";
  done.Results = {{"Book", "https://example.com/book"}};
  turn.OnChunk(done, &sink);

  EXPECT_EQ(Kinds(sink),
            (std::vector<Kind>{Kind::kToolDispatch, Kind::kToolDispatch, Kind::kToolResult}));
  const auto entries = sink.Entries();
  const event::Tool& tool = entries[2].Event.Tool;
  EXPECT_EQ(tool.ID, "ws_1");
  EXPECT_EQ(tool.Name, "web_search");
  EXPECT_EQ(tool.Args, R"({"query":"rust async"})");
  EXPECT_TRUE(tool.ReadOnly);
  EXPECT_EQ(tool.AttemptId, "sa-2-9");
  EXPECT_EQ(tool.Output, provider::FormatServerSearchOutput(done.Results));
  ASSERT_EQ(turn.Calls().size(), 1u);
  EXPECT_EQ(turn.Calls()[0].Query, "  rust async  ");
}

TEST(SearchTurnTest, NoSourcesNoticeOncePerSearch) {
  event::testing::RecordingSink sink;
  SearchTurn turn("sa");
  transcript::ServerSearchCall done;
  done.Id = "ws_9";
  done.Raw = "[]";  // the vendor answered with an empty source list
  turn.OnChunk(done, &sink);
  turn.OnChunk(done, &sink);
  EXPECT_EQ(Kinds(sink), (std::vector<Kind>{Kind::kToolDispatch, Kind::kNotice, Kind::kToolResult,
                                            Kind::kToolResult}));
  const auto entries = sink.Entries();
  EXPECT_EQ(entries[1].Event.Code, "search_sources_not_provided");
  EXPECT_EQ(entries[1].Event.Level, event::Level::kInfo);
  EXPECT_EQ(entries[1].Event.Text,
            "Search completed; the provider did not supply usable structured sources.");
  EXPECT_EQ(entries[2].Event.Tool.Output, R"({"sources":[],"sources_status":"not_provided"})");

  // An update without an id names no search.
  transcript::ServerSearchCall blank;
  blank.Results = done.Results;
  turn.OnChunk(blank, &sink);
  EXPECT_EQ(sink.Entries().size(), 4u);
}

}  // namespace
}  // namespace quillmar::agent::stream
