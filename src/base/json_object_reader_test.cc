#include "base/json_object_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"

namespace quillmar::base {
namespace {

constexpr JsonReadRules kFieldPathRules{.Mismatch = JsonMismatchText::kFieldPath,
                                        .NullRecordIsEmpty = true};

nlohmann::json Parse(std::string_view text) { return ParseJson(text).value(); }

std::string MessageOf(const Result<void>& read) {
  return read ? std::string() : read.error().Message();
}

struct Entry {
  int64_t Count = 0;
};

Result<Entry> ReadEntry(const nlohmann::json& value) {
  JsonObjectReader r(value, "Entry", kFieldPathRules);
  Entry entry;
  r.Int("count", entry.Count);
  if (Result<void> read = r.Status(); !read) return Fail(std::move(read).error());
  return entry;
}

TEST(JsonObjectReaderTest, CaseBlindKeysPreferTheExactKey) {
  struct Case {
    const char* Name;
    const char* Json;
    bool CaseBlind;
    std::string Want;
  };
  const Case cases[] = {
      {"exact key", R"({"name":"a"})", true, "a"},
      {"other case", R"({"NAME":"a"})", true, "a"},
      {"other case, keys matched exactly", R"({"NAME":"a"})", false, ""},
      {"exact key wins over an earlier one in another case", R"({"NAME":"a","name":"b"})", true,
       "b"},
      {"an exact null wins too", R"({"NAME":"a","name":null})", true, ""},
      {"first in key order of several cases", R"({"nAme":"c","Name":"b","NAME":"a"})", true, "a"},
  };
  for (const Case& c : cases) {
    nlohmann::json value = Parse(c.Json);
    JsonObjectReader r(value, "Rec", {.CaseBlindKeys = c.CaseBlind});
    std::string got;
    r.Str("name", got);
    ASSERT_TRUE(r.Status()) << c.Name;
    EXPECT_EQ(got, c.Want) << c.Name;
  }
}

TEST(JsonObjectReaderTest, CaseBlindKeysFindRawMembersInTheText) {
  const std::string text = R"({"STYLE": {"a" : 1}, "List": [1, {"b": 2}], "Null": null})";
  nlohmann::json value = Parse(text);
  JsonObjectReader r(value, text, "Rec", {.CaseBlindKeys = true});
  std::string style;
  std::string none = "kept";
  std::vector<std::string> list;
  r.Raw("style", style);
  r.Raw("null", none);
  r.Raws("list", list);
  ASSERT_TRUE(r.Status()) << MessageOf(r.Status());
  EXPECT_EQ(style, R"({"a" : 1})");
  EXPECT_EQ(none, "null");
  EXPECT_EQ(list, (std::vector<std::string>{"1", R"({"b": 2})"}));
}

TEST(JsonObjectReaderTest, MapsReadEveryEntryAndNameTheFailingOne) {
  nlohmann::json good = Parse(R"({"m":{"b":{"count":2},"a":{"count":1},"n":null}})");
  JsonObjectReader r(good, "Rec", kFieldPathRules);
  std::map<std::string, Entry> entries = {{"stale", {}}};
  r.Map("m", entries, ReadEntry);
  ASSERT_TRUE(r.Status()) << MessageOf(r.Status());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["a"].Count, 1);
  EXPECT_EQ(entries["b"].Count, 2);
  EXPECT_EQ(entries["n"].Count, 0);

  const struct {
    const char* Json;
    const char* Error;
  } failures[] = {
      {R"({"m":[]})", R"(field "m": want object, got array)"},
      {R"({"m":{"a":{"count":1},"b":{"count":"2"}}})",
       R"(field "m": field "b": field "count": want integer, got string)"},
      {R"({"m":{"a":7}})", R"(field "m": field "a": want object, got number)"},
  };
  for (const auto& c : failures) {
    nlohmann::json value = Parse(c.Json);
    JsonObjectReader bad(value, "Rec", kFieldPathRules);
    std::map<std::string, Entry> out;
    bad.Map("m", out, ReadEntry);
    EXPECT_EQ(MessageOf(bad.Status()), c.Error) << c.Json;
  }
}

TEST(JsonObjectReaderTest, MapEntriesKeepTheirTextWhenTheReaderHasIt) {
  const std::string text = R"({"m": {"a": {"v": 1.50, "w" : [ ]}, "b":null}})";
  nlohmann::json value = Parse(text);
  JsonObjectReader r(value, text, "Rec");
  std::map<std::string, std::string> raws;
  r.Map("m", raws, [](const nlohmann::json&, std::string_view raw, std::string& out) {
    out = std::string(raw);
    return Result<void>();
  });
  ASSERT_TRUE(r.Status());
  EXPECT_EQ(raws["a"], R"({"v": 1.50, "w" : [ ]})");
  EXPECT_EQ(raws["b"], "null");
}

TEST(JsonObjectReaderTest, TimesAreReadAsRfc3339) {
  nlohmann::json value =
      Parse(R"({"at":"2026-09-01T20:00:00+08:00","bad":"2026-02-30T00:00:00Z","num":5})");
  JsonObjectReader r(value, "Rec", kFieldPathRules);
  std::chrono::system_clock::time_point at;
  r.Time("at", at);
  ASSERT_TRUE(r.Status()) << MessageOf(r.Status());
  EXPECT_EQ(at, std::chrono::sys_days(std::chrono::year(2026) / 9 / 1) + std::chrono::hours(12));

  const struct {
    const char* Key;
    const char* Prefix;
  } failures[] = {
      {"bad", R"(field "bad": parsing time "2026-02-30T00:00:00Z")"},
      {"num", R"(field "num": want string, got number)"},
  };
  for (const auto& c : failures) {
    JsonObjectReader bad(value, "Rec", kFieldPathRules);
    std::chrono::system_clock::time_point out = at;
    bad.Time(c.Key, out);
    EXPECT_TRUE(MessageOf(bad.Status()).starts_with(c.Prefix)) << MessageOf(bad.Status());
    EXPECT_EQ(out, at) << c.Key;
  }
}

TEST(JsonObjectReaderTest, CallerFoundFailuresUseTheReadersWordingAndKeepTheFirst) {
  nlohmann::json value = Parse(R"({"n":"x"})");
  const struct {
    JsonMismatchText Wording;
    const char* Error;
  } cases[] = {
      {JsonMismatchText::kUnmarshal, "Rec.version: too new"},
      {JsonMismatchText::kWantGot, "Rec.version: too new"},
      {JsonMismatchText::kFieldPath, R"(field "version": too new)"},
      {JsonMismatchText::kFieldPlain, "field version: too new"},
  };
  for (const auto& c : cases) {
    JsonObjectReader r(value, "Rec", {.Mismatch = c.Wording});
    r.Invalid("version", New("too new"));
    int64_t n = 0;
    r.Int("n", n);  // a later mismatch does not replace the first failure
    EXPECT_EQ(MessageOf(r.Status()), c.Error);
  }
}

TEST(JsonObjectReaderTest, RecordsReadByAFunctionReturningTheRecord) {
  nlohmann::json value =
      Parse(R"({"one":{"count":3},"list":[{"count":1},null],"bad":{"count":[]}})");
  JsonObjectReader r(value, "Rec", kFieldPathRules);
  Entry one;
  std::optional<Entry> maybe;
  std::vector<Entry> list;
  r.Object("one", one, ReadEntry);
  r.Record("missing", maybe, ReadEntry);
  r.Records("list", list, ReadEntry);
  ASSERT_TRUE(r.Status()) << MessageOf(r.Status());
  EXPECT_EQ(one.Count, 3);
  EXPECT_FALSE(maybe.has_value());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Count, 1);
  EXPECT_EQ(list[1].Count, 0);

  r.Record("bad", maybe, ReadEntry);
  EXPECT_EQ(MessageOf(r.Status()), R"(field "bad": field "count": want integer, got array)");
  EXPECT_FALSE(maybe.has_value());
}

}  // namespace
}  // namespace quillmar::base
