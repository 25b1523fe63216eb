#include "provider/server_search.h"

#include <gtest/gtest.h>

namespace quillmar::provider {
namespace {

using Hits = std::vector<transcript::ServerSearchHit>;

TEST(ServerSearchTest, ParseHits) {
  struct Case {
    const char* Name;
    const char* Raw;
    Hits Want;
  };
  const Case cases[] = {
      {"array",
       R"([{"title":"A","url":"https://a.example/"},{"url":"https://b.example/"}])",
       {{"A", "https://a.example/"}, {"", "https://b.example/"}}},
      {"error object", R"({"type":"web_search_tool_result_error","error_code":"max_uses"})", {}},
      {"only other keys", R"([{"type":"web_search_result","page_age":"1d"}])", {}},
      {"empty input", "", {}},
      {"not json", "[{", {}},
      {"entry of wrong type fails all", R"([{"title":"A","url":"u"},{"title":3}])", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseServerSearchHits(c.Raw), c.Want) << c.Name;
  }
}

TEST(ServerSearchTest, QueryAndArgs) {
  EXPECT_EQ(ParseServerSearchQuery(R"(  {"query":"  rust async  "} )"), "rust async");
  EXPECT_EQ(ParseServerSearchQuery(R"({"query":)"), "");
  EXPECT_EQ(ParseServerSearchQuery(R"(["query"])"), "");
  EXPECT_EQ(ParseServerSearchQuery(""), "");
  EXPECT_EQ(FormatServerSearchArgs(" a<b & c> "), R"({"query":"a\u003cb \u0026 c\u003e"})");
  EXPECT_EQ(FormatServerSearchArgs("  "), "");
}

TEST(ServerSearchTest, OutputRoundTrip) {
  Hits split = {{"Title only", ""}, {"", "https://x.example/a"}};
  std::string text = FormatServerSearchOutput(split);
  EXPECT_EQ(text, "Title only\nhttps://x.example/a");
  EXPECT_EQ(ParseServerSearchOutput(text), (Hits{{"Title only", "https://x.example/a"}}));

  Hits full = {{"A", "https://a.example/"}, {"B", "http://b.example/"}, {"", "https://c.example/"}};
  EXPECT_EQ(ParseServerSearchOutput(FormatServerSearchOutput(full)), full);
  EXPECT_EQ(ParseServerSearchOutput(" \n https://u.example/ \n\n T \n"),
            (Hits{{"", "https://u.example/"}, {"T", ""}}));
  EXPECT_EQ(ParseServerSearchOutput(R"({"sources":[],"sources_status":"not_provided"})"), Hits{});
  EXPECT_EQ(ParseServerSearchOutput(R"({"sources":[{"title":"T","url":"https://t.example/"}]})"),
            (Hits{{"T", "https://t.example/"}}));
  EXPECT_EQ(FormatServerSearchOutput({}), "");
}

TEST(ServerSearchTest, Footnotes) {
  EXPECT_EQ(FormatServerSearchFootnotes({{"", "https://u.example/"}}),
            "\n\n- ****\n  <https://u.example/>\n");
  EXPECT_EQ(FormatServerSearchFootnotes({{"T", ""}, {"", ""}, {"U", "https://u.example/"}}),
            "\n\n- **T**\n- **U**\n  <https://u.example/>\n");
  EXPECT_EQ(FormatServerSearchFootnotes({{"", ""}}), "");
}

TEST(ServerSearchTest, UsableSources) {
  struct Case {
    const char* Url;
    bool Usable;
  };
  const Case cases[] = {
      {"https://example.com/page", true},
      {"HTTPS://example.com/", true},
      {"http://example.com", true},
      {"ftp://example.com/file", false},
      {"https://user:pw@example.com/", false},
      {"https://user@example.com/", false},
      {"https:///path-only", false},
      {"example.com/page", false},
      {"", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasUsableSearchSources({{"t", c.Url}}), c.Usable) << c.Url;
  }
}

TEST(ServerSearchTest, SourcesStatus) {
  struct Case {
    const char* Name;
    transcript::ServerSearchCall Call;
    const char* Want;
  };
  const Case cases[] = {
      {"usable hit", {.Results = {{"", "https://a.example/"}}}, "available"},
      {"no hits no raw", {.SourcesStatus = "available", .Id = "s1"}, ""},
      {"empty array raw", {.Raw = "[]"}, "not_provided"},
      {"completed responses item",
       {.Results = {{"", "ftp://x/"}}, .Raw = R"({"type":"web_search_call","status":"completed"})"},
       "not_provided"},
      {"searching responses item",
       {.Raw = R"({"type":"web_search_call","status":"searching"})"},
       ""},
      {"error object raw", {.Raw = R"({"type":"web_search_tool_result_error"})"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerSearchSourcesStatus(c.Call), c.Want) << c.Name;
  }
}

TEST(ServerSearchTest, MergeBuildsTheRecordFromPartialUpdates) {
  std::vector<transcript::ServerSearchCall> calls;
  calls = MergeServerSearch(calls, {.Id = "srv_1"});
  calls = MergeServerSearch(calls, {.Id = "srv_1", .Query = "weather"});
  calls = MergeServerSearch(calls, {.Id = "srv_2", .Query = "other"});
  calls = MergeServerSearch(calls, {.SourcesStatus = "bogus",
                                    .Id = "srv_1",
                                    .Results = {{"W", "https://w.example/"}},
                                    .Raw = R"([{"title":"W","url":"https://w.example/"}])"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Query, "weather");
  EXPECT_EQ(calls[0].SourcesStatus, "available");
  EXPECT_EQ(calls[0].Results.size(), 1u);

  // Blank ids change nothing; an update without hits keeps the stored ones.
  auto same = MergeServerSearch(calls, {.Id = "  ", .Query = "x", .Raw = "[]"});
  EXPECT_EQ(same, calls);
  calls = MergeServerSearch(calls, {.Id = "srv_1", .Query = "weather today"});
  EXPECT_EQ(calls[0].Query, "weather today");
  EXPECT_EQ(calls[0].Results.size(), 1u);
  EXPECT_EQ(calls[0].SourcesStatus, "available");
  // A new call takes the derived status, never the update's own.
  calls = MergeServerSearch(calls, {.SourcesStatus = "available", .Id = "srv_3", .Raw = "[]"});
  EXPECT_EQ(calls[2].SourcesStatus, "not_provided");
}

TEST(ServerSearchTest, FromResponsesItem) {
  auto call = ServerSearchFromResponsesItem(
      R"({"id":"ws_1","type":"web_search_call","status":"completed","action":{"type":"search","queries":["a","b"],"sources":[{"url":"https://s.example/","title":"S"},{"type":"url"}]}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->Id, "ws_1");
  EXPECT_EQ(call->Query, "a\nb");
  EXPECT_EQ(call->Results, (Hits{{"S", "https://s.example/"}}));
  EXPECT_TRUE(call->SourcesStatus.empty());
  EXPECT_TRUE(call->Raw.starts_with(R"({"id":"ws_1")"));

  auto page = ServerSearchFromResponsesItem(
      R"({"id":"ws_2","type":"web_search_call","status":"completed","action":{"type":"open_page","query":" q ","url":"https://p.example/"}})");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->Query, "q");
  EXPECT_EQ(page->Results, (Hits{{"", "https://p.example/"}}));

  const char* rejected[] = {
      R"({"id":"m1","type":"message"})",
      R"({"id":"  ","type":"web_search_call"})",
      R"({"id":"ws_3","type":"web_search_call","action":{"queries":"not a list"}})",
      "not json",
  };
  for (const char* item : rejected) EXPECT_FALSE(ServerSearchFromResponsesItem(item)) << item;
}

TEST(ServerSearchTest, EstimateWalk) {
  std::vector<std::string> seen;
  WalkServerSearchEstimate([&](std::string_view s) { seen.emplace_back(s); },
                           {.SourcesStatus = "available",
                            .Id = "id",
                            .Query = "q",
                            .Results = {{"t", "u"}},
                            .Raw = "[]"});
  EXPECT_EQ(seen, (std::vector<std::string>{"id", "q", "t", "u"}));
  WalkServerSearchEstimate(nullptr, {.Id = "id"});
}

}  // namespace
}  // namespace quillmar::provider
