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

// Records the Requests it is asked to stream and answers each from a script
// of Errors (no error: an empty, closed stream).
class ScriptedProvider : public provider::Provider {
 public:
  std::string Name() const override { return "scripted"; }
  base::Result<base::Channel<transcript::Chunk>> Stream(const base::Context&,
                                                        const provider::Request& request) override {
    Requests.push_back(request);
    if (!Errors.empty()) {
      base::Error err = Errors.front();
      Errors.erase(Errors.begin());
      if (err) return base::Fail(err);
    }
    base::Channel<transcript::Chunk> ch(1);
    ch.Close();
    return ch;
  }
  std::vector<base::Error> Errors;
  std::vector<provider::Request> Requests;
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
    ++Calls;
    if (Refusals > 0) {
      --Refusals;
      return base::Failf("context window exhausted");
    }
    request.MaxTokens = 1000;
    return {};
  }
  void StoreRequestShape(const provider::Request&) override { ++Shapes; }
  void LearnOutputBudget(int64_t tokens) override { Learned.push_back(tokens); }
  int Refusals = 0;
  int Calls = 0;
  int Shapes = 0;
  std::vector<int64_t> Learned;
};

// A context manager whose forced preparation may install a new projection.
class CountingContext : public ContextPreparer {
 public:
  base::Result<std::vector<Message>> Prepare(const base::Context&, std::string_view trigger,
                                             bool force) override {
    Triggers.emplace_back(trigger);
    if (force && Compacts) ++Version;
    return std::vector<Message>{Msg("user", "hi")};
  }
  int64_t CurrentProjectionVersion() const override { return Version; }
  bool Compacts = false;
  int64_t Version = 0;
  std::vector<std::string> Triggers;
};

TEST(RequestPreparerTest, SettingsReachTheRequest) {
  struct Case {
    std::string Name;
    double Temperature;
    std::string Format;
    std::optional<double> WantTemperature;
    std::optional<std::string> WantFormat;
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
    sources.Temperature = c.Temperature;
    sources.MaxOutputTokens = 4096;
    RequestPreparer preparer(sources);
    base::Result<provider::Request> built =
        preparer.Build(WithResponseFormat(base::Background(), c.Format), "pressure");
    ASSERT_TRUE(built) << c.Name;
    EXPECT_EQ(built->Temperature, c.WantTemperature) << c.Name;
    EXPECT_EQ(built->MaxTokens, 4096) << c.Name;
    std::optional<std::string> got_format;
    if (built->ResponseFormat) got_format = built->ResponseFormat->Type;
    EXPECT_EQ(got_format, c.WantFormat) << c.Name;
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
    std::string Name;
    int Refusals;
    bool Compacts;
    bool WantOk;
    int WantAdmissions;
  };
  const Case cases[] = {
      {"admitted at once", 0, false, true, 1},
      {"compaction makes room", 1, true, true, 2},
      {"nothing to compact: the refusal stands", 1, false, false, 1},
      {"still too large after compaction", 2, true, false, 2},
  };
  for (const Case& c : cases) {
    auto context = std::make_shared<CountingContext>();
    context->Compacts = c.Compacts;
    auto admission = std::make_shared<RecordingAdmission>();
    admission->Refusals = c.Refusals;
    RequestSources sources;
    sources.Provider = std::make_shared<ScriptedProvider>();
    sources.Context = context;
    sources.Admission = admission;
    RequestPreparer preparer(sources);
    base::Result<provider::Request> got = preparer.Prepare(base::Background());
    EXPECT_EQ(static_cast<bool>(got), c.WantOk) << c.Name;
    EXPECT_EQ(admission->Calls, c.WantAdmissions) << c.Name;
    if (got) {
      EXPECT_EQ(got->MaxTokens, 1000) << c.Name;
      EXPECT_EQ(admission->Shapes, 1) << c.Name;
    } else {
      EXPECT_EQ(testing::ErrorOf(got).Message(), "context window exhausted") << c.Name;
    }
  }
}

TEST(StreamProviderRequestTest, OutputLimitRefusalIsResentOnceOutsideManagedRecovery) {
  struct Case {
    std::string Name;
    int64_t MaxTokens;
    bool Managed;
    size_t WantSends;
    int64_t WantMaxTokens;
  };
  const Case cases[] = {
      {"lowered to the stated maximum", 32000, false, 2, 8192},
      {"no limit asked: nothing to lower", 0, false, 1, 0},
      {"already within the maximum", 4096, false, 1, 4096},
      {"managed recovery repairs it itself", 32000, true, 1, 32000},
  };
  for (const Case& c : cases) {
    ScriptedProvider prov;
    prov.Errors = {OutputLimit(8192)};
    RecordingAdmission admission;
    provider::Request request;
    request.MaxTokens = c.MaxTokens;
    base::Context ctx = c.Managed ? WithManagedRecovery(base::Background()) : base::Background();
    base::Result<base::Channel<transcript::Chunk>> got =
        StreamProviderRequest(ctx, prov, &admission, request);
    EXPECT_EQ(prov.Requests.size(), c.WantSends) << c.Name;
    EXPECT_EQ(static_cast<bool>(got), c.WantSends == 2) << c.Name;
    EXPECT_EQ(prov.Requests.back().MaxTokens, c.WantMaxTokens) << c.Name;
    EXPECT_EQ(request.MaxTokens, c.MaxTokens) << c.Name;
    EXPECT_EQ(admission.Learned, c.WantSends == 2 ? std::vector<int64_t>{8192}
                                                   : std::vector<int64_t>{})
        << c.Name;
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
