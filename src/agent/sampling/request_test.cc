#include "agent/sampling/request.h"

#include <gtest/gtest.h>

#include <atomic>

#include "agent/sampling/prefix_shape.h"
#include "provider/failures.h"
#include "provider/opencode_go.h"
#include "testing/error_of.h"

namespace quillmar::agent::sampling {
namespace {

using transcript::Message;

Message Msg(std::string role, std::string content) {
  Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  return m;
}

// Records the requests it is asked to stream and answers each from a script
// of errors (no error: an empty, closed stream).
class ScriptedProvider : public provider::Provider {
 public:
  std::string Name() const override { return "scripted"; }
  base::Result<base::Channel<transcript::Chunk>> Stream(const base::Context&,
                                                        const provider::Request& request) override {
    requests.push_back(request);
    if (!errors.empty()) {
      base::Error err = errors.front();
      errors.erase(errors.begin());
      if (err) return base::Fail(err);
    }
    base::Channel<transcript::Chunk> ch(1);
    ch.Close();
    return ch;
  }
  std::vector<base::Error> errors;
  std::vector<provider::Request> requests;
};

base::Error OutputLimit(int64_t max_output) {
  auto err = std::make_shared<provider::OutputLimitError>(base::New("400 max_tokens too large"));
  err->MaxOutputTokens = max_output;
  return base::Error(err);
}

class RecordingAdmission : public OutputAdmission {
 public:
  base::Result<void> ApplyAdmissionToRequest(const base::Context&,
                                             provider::Request& request) override {
    ++calls;
    if (refusals > 0) {
      --refusals;
      return base::Failf("context window exhausted");
    }
    request.MaxTokens = 1000;
    return {};
  }
  void StoreRequestShape(const provider::Request&) override { ++shapes; }
  void LearnOutputBudget(int64_t tokens) override { learned.push_back(tokens); }
  int refusals = 0;
  int calls = 0;
  int shapes = 0;
  std::vector<int64_t> learned;
};

// A context manager whose forced preparation may install a new projection.
class CountingContext : public ContextPreparer {
 public:
  base::Result<std::vector<Message>> Prepare(const base::Context&, std::string_view trigger,
                                             bool force) override {
    triggers.emplace_back(trigger);
    if (force && compacts) ++version;
    return std::vector<Message>{Msg("user", "hi")};
  }
  int64_t CurrentProjectionVersion() const override { return version; }
  bool compacts = false;
  int64_t version = 0;
  std::vector<std::string> triggers;
};

TEST(RequestPreparerTest, SettingsReachTheRequest) {
  struct Case {
    std::string name;
    double temperature;
    std::string format;
    std::optional<double> want_temperature;
    std::optional<std::string> want_format;
  };
  const Case cases[] = {
      {"zero temperature is not sent", 0, "", std::nullopt, std::nullopt},
      {"temperature is sent as configured", 0.2, "json_object", 0.2, "json_object"},
      {"a blank format asks for none", 0.7, "   ", 0.7, std::nullopt},
  };
  for (const Case& c : cases) {
    auto session = std::make_shared<session::Session>();
    RequestSources sources;
    sources.Provider = std::make_shared<ScriptedProvider>();
    sources.Context = std::make_shared<WholeTranscript>([session] { return session; });
    sources.Temperature = c.temperature;
    sources.MaxOutputTokens = 4096;
    RequestPreparer preparer(sources);
    base::Result<provider::Request> built =
        preparer.Build(WithResponseFormat(base::Background(), c.format), "pressure");
    ASSERT_TRUE(built) << c.name;
    EXPECT_EQ(built->Temperature, c.want_temperature) << c.name;
    EXPECT_EQ(built->MaxTokens, 4096) << c.name;
    std::optional<std::string> got_format;
    if (built->ResponseFormat) got_format = built->ResponseFormat->Type;
    EXPECT_EQ(got_format, c.want_format) << c.name;
  }
}

TEST(RequestPreparerTest, NormalisedMessagesLoseTimesPolicyBlocksAndLocalEntries) {
  std::vector<Message> transcript = {
      Msg("system", "be brief"),
      Msg("user", "fix it\n\n<execution-policy mode=\"strict\">no pushes</execution-policy>\n\n"),
      Msg("user", "a <execution-policy>kept</execution-policy> in the middle stays"),
      Msg("assistant", "<execution-policy>not a user message</execution-policy>"),
  };
  transcript[1].CreatedAt = 1700000000000;
  Message local = Msg("tool", "host record");
  local.LocalOnly = true;
  local.ToolCallId = local.Name = "__quillmar_local_only__";
  transcript.push_back(local);

  RequestSources sources;
  sources.Provider = std::make_shared<ScriptedProvider>();
  RequestPreparer preparer(sources);
  std::vector<Message> out = preparer.NormalizeModelRequestMessages(transcript);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].Content, "fix it");
  EXPECT_EQ(out[1].CreatedAt, 0);
  EXPECT_EQ(out[2].Content, transcript[2].Content);
  EXPECT_EQ(out[3].Content, transcript[3].Content);
}

TEST(RequestPreparerTest, RefusedAdmissionGetsOneForcedCompaction) {
  struct Case {
    std::string name;
    int refusals;
    bool compacts;
    bool want_ok;
    int want_admissions;
  };
  const Case cases[] = {
      {"admitted at once", 0, false, true, 1},
      {"compaction makes room", 1, true, true, 2},
      {"nothing to compact: the refusal stands", 1, false, false, 1},
      {"still too large after compaction", 2, true, false, 2},
  };
  for (const Case& c : cases) {
    auto context = std::make_shared<CountingContext>();
    context->compacts = c.compacts;
    auto admission = std::make_shared<RecordingAdmission>();
    admission->refusals = c.refusals;
    RequestSources sources;
    sources.Provider = std::make_shared<ScriptedProvider>();
    sources.Context = context;
    sources.Admission = admission;
    RequestPreparer preparer(sources);
    base::Result<provider::Request> got = preparer.Prepare(base::Background());
    EXPECT_EQ(static_cast<bool>(got), c.want_ok) << c.name;
    EXPECT_EQ(admission->calls, c.want_admissions) << c.name;
    if (got) {
      EXPECT_EQ(got->MaxTokens, 1000) << c.name;
      EXPECT_EQ(admission->shapes, 1) << c.name;
    } else {
      EXPECT_EQ(testing::ErrorOf(got).Message(), "context window exhausted") << c.name;
    }
  }
}

TEST(StreamProviderRequestTest, OutputLimitRefusalIsResentOnceOutsideManagedRecovery) {
  struct Case {
    std::string name;
    int64_t max_tokens;
    bool managed;
    size_t want_sends;
    int64_t want_max_tokens;
  };
  const Case cases[] = {
      {"lowered to the stated maximum", 32000, false, 2, 8192},
      {"no limit asked: nothing to lower", 0, false, 1, 0},
      {"already within the maximum", 4096, false, 1, 4096},
      {"managed recovery repairs it itself", 32000, true, 1, 32000},
  };
  for (const Case& c : cases) {
    ScriptedProvider prov;
    prov.errors = {OutputLimit(8192)};
    RecordingAdmission admission;
    provider::Request request;
    request.MaxTokens = c.max_tokens;
    base::Context ctx = c.managed ? WithManagedRecovery(base::Background()) : base::Background();
    base::Result<base::Channel<transcript::Chunk>> got =
        StreamProviderRequest(ctx, prov, &admission, request);
    EXPECT_EQ(prov.requests.size(), c.want_sends) << c.name;
    EXPECT_EQ(static_cast<bool>(got), c.want_sends == 2) << c.name;
    EXPECT_EQ(request.MaxTokens, c.want_max_tokens) << c.name;
    EXPECT_EQ(admission.learned, c.want_sends == 2 ? std::vector<int64_t>{8192}
                                                   : std::vector<int64_t>{})
        << c.name;
  }
}

TEST(FreezeProviderRequestTest, CopiesShareNothingWithTheSource) {
  provider::Request source;
  Message m = Msg("assistant", "");
  m.ToolCalls.push_back({.Id = "c1", .Name = "read_file", .Arguments = "{}"});
  m.Images = {"img"};
  source.Messages = {m};
  source.Tools = {{.Name = "read_file", .Parameters = R"({"type":"object"})"}};
  provider::Request frozen = FreezeProviderRequest(source);
  provider::Request other = FreezeProviderRequest(frozen);
  frozen.Messages[0].ToolCalls[0].Arguments = R"({"path":"x"})";
  frozen.Messages[0].Images.clear();
  frozen.Tools[0].Parameters = "{}";
  EXPECT_EQ(source.Messages[0].ToolCalls[0].Arguments, "{}");
  EXPECT_EQ(source.Messages[0].Images.size(), 1u);
  EXPECT_EQ(other.Tools[0].Parameters, R"({"type":"object"})");
}

TEST(EmptyStreamResultTest, OnlyWhiteSpaceAndNothingElseIsEmpty) {
  EXPECT_TRUE(IsEmptyStreamResult(" \n", "\t", {}, {}, {}));
  EXPECT_FALSE(IsEmptyStreamResult("", "thinking", {}, {}, {}));
  EXPECT_FALSE(IsEmptyStreamResult("", "", {{.Id = "c"}}, {}, {}));
  EXPECT_FALSE(IsEmptyStreamResult("", "", {}, {R"({"type":"reasoning"})"}, {}));
  EXPECT_FALSE(IsEmptyStreamResult("", "", {}, {}, {{.Id = "s"}}));
}

TEST(CacheSessionTest, ConversationWithoutFileKeepsOneKey) {
  session::Session session;
  const std::string first =
      provider::CacheSessionKey(WithProviderCacheSession(base::Background(), "", &session));
  const std::string second =
      provider::CacheSessionKey(WithProviderCacheSession(base::Background(), "", &session));
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  ASSERT_EQ(session.CacheSessionId().size(), std::string("quillmar-").size() + 26);
  EXPECT_TRUE(session.CacheSessionId().starts_with("quillmar-"));

  session::Session other;
  const std::string by_path =
      provider::CacheSessionKey(WithProviderCacheSession(base::Background(), "/s/a.jsonl", &other));
  EXPECT_EQ(by_path, provider::CacheSessionKey(
                         provider::WithCacheSession(base::Background(), "/s/a.jsonl")));
  EXPECT_TRUE(other.CacheSessionId().empty());
}

}  // namespace
}  // namespace quillmar::agent::sampling
