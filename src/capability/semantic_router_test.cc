// The semantic router through the provider contract: the chat client against
// the fake vendor with scripted answers for the main paths, and a scripted
// in-process provider for stream errors, the deadline and the cache bound.
#include "capability/semantic_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "event/testing/recording_sink.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/openai/client.h"

namespace quillmar::capability {
namespace {

using namespace std::chrono_literals;
namespace fv = provider::fakevendor;

constexpr char kPath[] = "/v1/chat/completions";

Entry SkillEntry(std::string name, std::string description, std::string auto_use = "suggest",
                 std::string source = "project") {
  Entry e;
  e.Id = "skill:" + name;
  e.Kind = "skill";
  e.Name = std::move(name);
  e.Description = std::move(description);
  e.Source = std::move(source);
  e.Status = "ready";
  e.AutoUse = std::move(auto_use);
  return e;
}

Catalog MakeCatalog(std::vector<Entry> entries, std::string fingerprint = "f1") {
  return Catalog{std::move(entries), std::move(fingerprint)};
}

Catalog CodeCatalog() {
  Entry disabled = SkillEntry("gone", "code formatter");
  disabled.Status = "disabled";
  Entry tool;
  tool.Id = "tool:bash";
  tool.Kind = "tool";
  tool.Name = "bash";
  tool.Description = "runs code";
  tool.Status = "ready";
  return MakeCatalog({SkillEntry("a", "checks code style"), SkillEntry("b", "code metrics"),
                      SkillEntry("c", "code search"), SkillEntry("d", "code owners"),
                      SkillEntry("unrelated", "writes poems"), disabled, tool});
}

std::string Ids(const RouteDecision& d) {
  std::string out;
  for (const RouteCandidate& c : d.Candidates) {
    if (!out.empty()) out += ", ";
    out += c.Entry.Id + "/" + c.Policy + "/" + std::to_string(c.MatchSpecificity);
  }
  return out;
}

class SemanticRouterVendorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fv::Server::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
    provider::Config config;
    config.Name = "fake";
    config.BaseUrl = server_->BaseUrl() + "/v1/";
    config.Model = "fake-model";
    config.ApiKey = "sk-test";
    auto client = provider::openai::NewClient(config);
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    router_.Provider = *client;
    router_.Sink = sink_;
    router_.Audit = std::make_shared<Audit>();
    router_.Model = " fake/model ";
  }

  void Answer(const std::string& text) {
    server_->Enqueue(kPath, fv::Response::Sse(fv::ChatCompletionEvents(fv::TextAnswer(text))));
  }

  std::vector<event::Event> Events() const {
    std::vector<event::Event> out;
    for (const auto& entry : sink_->Entries()) out.push_back(entry.Event);
    return out;
  }

  std::unique_ptr<fv::Server> server_;
  base::FakeClock clock_;
  std::shared_ptr<event::testing::RecordingSink> sink_ =
      std::make_shared<event::testing::RecordingSink>();
  SemanticRouter router_{clock_};
};

TEST_F(SemanticRouterVendorTest, AddsUpToThreeSuggestionsFromTheAnswer) {
  Answer(
      "Sure. The best fits are [\"skill:a\", \" skill:gone \", \"skill:a\", \"nope\", "
      "\"skill:b\"] as asked.");
  RouteDecision got =
      router_.RouteSemantic(base::Background(), "Tidy the CODE", CodeCatalog(), RouteDecision{});
  // The first three distinct ids count: a disabled entry and an unknown id
  // add nothing, and b came fourth.
  EXPECT_EQ(Ids(got), "skill:a/suggest/3");
  EXPECT_EQ(got.Candidates[0].Reason, "lightweight semantic match");

  ASSERT_EQ(server_->RequestCount(), 1u);
  nlohmann::json body = server_->Requests()[0].Json();
  EXPECT_EQ(body["temperature"], 0);
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");
  EXPECT_EQ(body["messages"][0]["content"],
            "Select up to 3 capability IDs relevant to the user task. Reply with ONLY a JSON "
            "array of strings, e.g. [\"skill:review\"]. If none fit, reply [].\n\nTask:\ntidy the "
            "code\n\nCandidates:\n"
            "- skill:a (skill): checks code style\n- skill:b (skill): code metrics\n"
            "- skill:c (skill): code search\n- skill:d (skill): code owners\n");
  EXPECT_FALSE(body.contains("tools"));

  std::vector<event::Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, event::Kind::kUsage);
  EXPECT_EQ(events[0].ModelRef, "fake/model");
  EXPECT_EQ(events[0].UsageSource, "capability-router");
  ASSERT_TRUE(events[0].Usage);
  EXPECT_EQ(events[0].Usage->PromptTokens, 10);
  EXPECT_EQ(events[0].Usage->RequestCount, 1);
  EXPECT_TRUE(events[0].CostQuote);
  AuditCounters audit = router_.Audit->Snapshot();
  EXPECT_EQ(audit.RouterPromptTokens, 10);
  EXPECT_EQ(audit.RouterCompletionTokens, 5);
}

TEST_F(SemanticRouterVendorTest, SpecificityFollowsAnswerOrder) {
  Answer("[\"skill:c\", \"skill:a\", \"skill:b\", \"skill:d\"]");
  RouteDecision got =
      router_.RouteSemantic(base::Background(), "code", CodeCatalog(), RouteDecision{});
  EXPECT_EQ(Ids(got), "skill:c/suggest/3, skill:a/suggest/2, skill:b/suggest/1");
}

TEST_F(SemanticRouterVendorTest, CachesPerTextAndCatalog) {
  Answer("[\"skill:a\"]");
  Catalog catalog = CodeCatalog();
  EXPECT_EQ(Ids(router_.RouteSemantic(base::Background(), "code", catalog, {})),
            "skill:a/suggest/3");
  RouteDecision cached = router_.RouteSemantic(base::Background(), "  CODE ", catalog, {});
  EXPECT_EQ(Ids(cached), "skill:a/suggest/3");
  EXPECT_EQ(cached.Candidates[0].Reason, "semantic cache hit");
  EXPECT_EQ(server_->RequestCount(), 1u);

  clock_.Advance(300s);
  (void)router_.RouteSemantic(base::Background(), "code", catalog, {});
  EXPECT_EQ(server_->RequestCount(), 1u) << "still fresh at exactly 300 s";

  Answer("[\"skill:b\"]");
  Catalog changed = CodeCatalog();
  changed.Fingerprint = "f2";
  EXPECT_EQ(Ids(router_.RouteSemantic(base::Background(), "code", changed, {})),
            "skill:b/suggest/3");
  EXPECT_EQ(server_->RequestCount(), 2u);

  clock_.Advance(1s);
  Answer("[\"skill:c\"]");
  EXPECT_EQ(Ids(router_.RouteSemantic(base::Background(), "code", catalog, {})),
            "skill:c/suggest/3");
  EXPECT_EQ(server_->RequestCount(), 3u);
}

TEST_F(SemanticRouterVendorTest, LeavesTheDecisionAlone) {
  RouteDecision prefer;
  prefer.Candidates = {{SkillEntry("p", "x"), "prefer", "r", 1}};
  RouteDecision suggest;
  suggest.Candidates = {{SkillEntry("s", "x"), "suggest", "r", 1}};
  struct Case {
    const char* Name;
    std::string Text;
    RouteDecision Decision;
    const char* Answer;  // null: the model must not be asked
  };
  const Case cases[] = {
      {"a prefer candidate", "code", prefer, nullptr},
      {"blank text", "  ", suggest, nullptr},
      {"only short words", "do it", suggest, nullptr},
      {"prose without an array", "code", suggest, "I would use skill:a."},
      {"not strings", "code", suggest, "[1, 2]"},
      {"an empty array", "code", suggest, "[]"},
      {"an empty answer", "code", suggest, " "},
  };
  size_t asked = 0;
  for (const Case& c : cases) {
    if (c.Answer) {
      Answer(c.Answer);
      ++asked;
    }
    EXPECT_EQ(router_.RouteSemantic(base::Background(), c.Text, CodeCatalog(), c.Decision),
              c.Decision)
        << c.Name;
    EXPECT_EQ(server_->RequestCount(), asked) << c.Name;
  }
  EXPECT_EQ(router_.CacheSize(), 0u) << "failed and empty answers are not remembered";

  SemanticRouter no_provider;
  EXPECT_EQ(no_provider.RouteSemantic(base::Background(), "code", CodeCatalog(), suggest), suggest);
}

// Streams scripted chunks; with hang, streams nothing until the call's
// context ends.
class ScriptedProvider : public provider::Provider {
 public:
  std::vector<transcript::Chunk> Chunks;
  bool Hang = false;
  int Calls = 0;

  ~ScriptedProvider() override {
    for (std::thread& t : threads_) t.join();
  }
  std::string Name() const override { return "scripted"; }
  base::Result<base::Channel<transcript::Chunk>> Stream(const base::Context& ctx,
                                                        const provider::Request&) override {
    ++Calls;
    base::Channel<transcript::Chunk> out(Chunks.size() + 1);
    if (Hang) {
      threads_.emplace_back([ctx, out] {
        ctx.Wait();
        out.Close();
      });
      return out;
    }
    for (const transcript::Chunk& c : Chunks) out.Send(c);
    out.Close();
    return out;
  }

 private:
  std::vector<std::thread> threads_;
};

TEST(SemanticRouterTest, StreamErrorAfterUsageStillCountsTheUsage) {
  auto scripted = std::make_shared<ScriptedProvider>();
  transcript::Usage usage{.PromptTokens = 40, .CompletionTokens = 2};
  scripted->Chunks = {transcript::TextChunk("[\"skill:a\"]"), transcript::UsageChunk(usage),
                      transcript::ErrorChunk(base::New("stream broke"))};
  base::FakeClock clock;
  SemanticRouter router(clock);
  router.Provider = scripted;
  auto sink = std::make_shared<event::testing::RecordingSink>();
  router.Sink = sink;
  router.Audit = std::make_shared<Audit>();
  router.Pricing = transcript::Pricing{.Input = 1'000'000, .Output = 1'000'000, .Currency = "USD"};
  RouteDecision suggest;
  suggest.Candidates = {{SkillEntry("s", "x"), "suggest", "r", 1}};
  EXPECT_EQ(router.RouteSemantic(base::Background(), "code", CodeCatalog(), suggest), suggest);
  ASSERT_EQ(sink->Entries().size(), 1u);
  const event::Event ev = sink->Entries()[0].Event;
  ASSERT_TRUE(ev.CostQuote);
  AuditCounters audit = router.Audit->Snapshot();
  EXPECT_EQ(audit.RouterPromptTokens, 40);
  EXPECT_EQ(audit.RouterCost, ev.CostQuote->CostComplete ? ev.CostQuote->Original.Float64() : 0);
  EXPECT_GT(audit.RouterCost, 0) << "a priced quote is counted";

  // No tokens: the event still goes out, the audit gets nothing.
  scripted->Chunks = {transcript::TextChunk("[]"), transcript::UsageChunk({})};
  (void)router.RouteSemantic(base::Background(), "code", CodeCatalog(), suggest);
  EXPECT_EQ(sink->Entries().size(), 2u);
  EXPECT_EQ(router.Audit->Snapshot().RouterPromptTokens, 40);
}

TEST(SemanticRouterTest, GivesUpAtTheDeadline) {
  auto scripted = std::make_shared<ScriptedProvider>();
  scripted->Hang = true;
  base::FakeClock clock;
  SemanticRouter router(clock);
  router.Provider = scripted;
  RouteDecision got;
  got.ClosedLoop = true;
  std::thread caller(
      [&] { got = router.RouteSemantic(base::Background(), "code", CodeCatalog(), {}); });
  clock.WaitForTimers(1);
  clock.Advance(kSemanticTimeout);
  caller.join();
  EXPECT_EQ(got, RouteDecision{});
  EXPECT_EQ(scripted->Calls, 1);
}

TEST(SemanticRouterTest, CacheStaysBounded) {
  auto scripted = std::make_shared<ScriptedProvider>();
  scripted->Chunks = {transcript::TextChunk("[\"skill:a\"]")};
  base::FakeClock clock;
  SemanticRouter router(clock);
  router.Provider = scripted;
  for (size_t i = 0; i <= kSemanticCacheCapacity; ++i)
    (void)router.RouteSemantic(base::Background(), "code " + std::to_string(i), CodeCatalog(), {});
  EXPECT_EQ(router.CacheSize(), kSemanticCacheCapacity);
  // The answer closest to expiry made room: the first text is asked again.
  int calls = scripted->Calls;
  (void)router.RouteSemantic(base::Background(), "code 0", CodeCatalog(), {});
  EXPECT_EQ(scripted->Calls, calls + 1);

  clock.Advance(kSemanticCacheLifetime + 1s);
  (void)router.RouteSemantic(base::Background(), "code again", CodeCatalog(), {});
  EXPECT_EQ(router.CacheSize(), 1u) << "expired answers are dropped when the cache is full";
}

TEST(SemanticPoolTest, OffersMatchingEntriesInCatalogOrder) {
  Entry off = SkillEntry("quiet", "code", "off");
  Entry negative = SkillEntry("neg", "code");
  negative.NegativeTriggers = {"legacy"};
  Entry triggered = SkillEntry("t", "nothing here");
  triggered.Triggers = {"refactor"};
  Entry builtin = SkillEntry("help", "assist", "suggest", "builtin");
  Entry prefer = SkillEntry("pref", "assist", "prefer");
  Entry plain = SkillEntry("plain", "assist");
  Entry server;
  server.Id = "mcp-server:gh";
  server.Kind = "mcp-server";
  server.Name = "gh";
  server.Description = "MCP server gh";
  server.Status = "configured";
  const std::vector<Entry> entries = {off, negative, triggered, builtin, prefer, plain, server};

  auto pool_ids = [&](std::string_view text) {
    std::string out;
    for (const Entry& e : detail::SemanticPool(text, entries))
      out += (out.empty() ? "" : " ") + e.Id;
    return out;
  };
  EXPECT_EQ(pool_ids("refactor legacy code"), "skill:t");
  EXPECT_EQ(pool_ids("refactor code"), "skill:neg skill:t");
  EXPECT_EQ(pool_ids("ask the server"), "mcp-server:gh");
  EXPECT_EQ(pool_ids("is ok"), "");
  // A Chinese text still offers built-in skills and skills that want use.
  EXPECT_EQ(pool_ids("帮我整理"), "skill:help skill:pref");

  std::vector<Entry> many;
  for (int i = 0; i < 20; ++i) many.push_back(SkillEntry("s" + std::to_string(i), "code"));
  std::vector<Entry> pool = detail::SemanticPool("code", many);
  ASSERT_EQ(pool.size(), kSemanticPoolSize);
  EXPECT_EQ(pool.back().Id, "skill:s11");
}

TEST(SemanticPromptTest, CutsLongDescriptionsOnCharacterBoundaries) {
  std::string ascii(130, 'x');
  std::string chinese;
  for (int i = 0; i < 50; ++i) chinese += "码";  // 3 bytes each: 120 bytes is 40 characters
  std::string offset = "a" + chinese;            // the cut would fall inside a character
  std::string prompt = detail::SemanticPrompt(
      "t", {SkillEntry("x", ascii), SkillEntry("y", chinese), SkillEntry("z", offset),
            SkillEntry("w", std::string(120, 'w'))});
  std::string chinese_cut;
  for (int i = 0; i < 40; ++i) chinese_cut += "码";
  EXPECT_NE(prompt.find("- skill:x (skill): " + std::string(120, 'x') + "\u2026\n"),
            std::string::npos);
  EXPECT_NE(prompt.find("- skill:y (skill): " + chinese_cut + "\u2026\n"), std::string::npos);
  EXPECT_NE(prompt.find("- skill:z (skill): a" + chinese_cut.substr(0, 39 * 3) + "\u2026\n"),
            std::string::npos);
  EXPECT_NE(prompt.find("- skill:w (skill): " + std::string(120, 'w') + "\n"), std::string::npos);
  EXPECT_EQ(detail::CutUtf8("ab", 5), "ab");
}

TEST(SemanticMergeTest, AppendsAfterExistingCandidates) {
  Catalog catalog = CodeCatalog();
  RouteDecision d;
  d.CapabilityProxy = true;
  d.Candidates = {{SkillEntry("a", "x"), "suggest", "rule", 5},
                  {SkillEntry("b", "x"), "suggest", "rule", 4}};
  RouteDecision got =
      detail::MergeSemanticIds(d, {"skill:c", "skill:a", "skill:d"}, catalog, "why");
  EXPECT_EQ(Ids(got), "skill:a/suggest/5, skill:b/suggest/4, skill:c/suggest/3, skill:d/suggest/1");
  EXPECT_TRUE(got.CapabilityProxy);

  // Grouped suggestions still compete for one place.
  Catalog grouped = catalog;
  for (Entry& e : grouped.Entries) e.RoutingGroup = "g";
  RouteDecision none;
  EXPECT_EQ(Ids(detail::MergeSemanticIds(none, {"skill:c", "skill:a"}, grouped, "why")),
            "skill:c/suggest/3");
}

TEST(SemanticParseTest, Answers) {
  struct Case {
    std::string Answer;
    std::string Want;  // ids joined by ",", or "error: " + text
  };
  const Case cases[] = {
      {"[\"a\",\"b\"]", "a,b"},
      {"here: [\"a\"] and [\"b\"] too", "error: "},
      {"note ] then [\"a\", \" \", \"a\", \"b\", \"c\", \"d\"]", "a,b,c"},
      {"", "error: empty semantic response"},
      {"{\"ids\": []}", ""},
      {"[null]", "error: "},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<std::string>> got = detail::ParseSemanticIds(c.Answer);
    std::string text;
    if (got) {
      for (const std::string& id : *got) text += (text.empty() ? "" : ",") + id;
    } else {
      text = "error: " + got.error().Message();
    }
    if (c.Want == "error: ") {
      EXPECT_TRUE(text.starts_with("error: invalid semantic JSON")) << c.Answer << " -> " << text;
    } else {
      EXPECT_EQ(text, c.Want) << c.Answer;
    }
  }
}

}  // namespace
}  // namespace quillmar::capability
