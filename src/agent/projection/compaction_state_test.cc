#include "agent/projection/compaction_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/projection/fingerprint.h"
#include "agent/projection/pinned_revision.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::agent::projection {
namespace {

using transcript::Message;

std::vector<Message> Transcript() {
  return {
      Message{.Role = "system", .Content = "prompt v1"},
      Message{.Role = "user", .Content = "question 1"},
      Message{.Role = "assistant", .Content = "answer 1"},
      Message{.Role = "user", .Content = "question 2"},
      Message{.Role = "assistant", .Content = "answer 2"},
  };
}

// A summary projection over the first count messages of transcript.
CompactionState Projected(const std::vector<Message>& transcript, int64_t count) {
  CompactionState state;
  state.SchemaVersion = kCompactionSchemaVersion;
  state.PromptCacheKey = "ws|s1|model";
  state.Projection.Messages = {
      transcript[0], Message{.Role = "user", .Origin = "host", .Content = "<compaction-summary>x"}};
  state.Projection.CoveredCount = count;
  state.Projection.CoveredPrefixHash = CoveredPrefixHash(transcript, count);
  state.Projection.PinnedContextHash = PinnedContextCoverageHash(transcript, count);
  state.Projection.ProjectionVersion = 3;
  return state;
}

const base::WallTime kNow =
    base::WallTime(std::chrono::seconds(1'800'000'000)) + std::chrono::nanoseconds(250'000'000);

TEST(CompactionStateFileTest, RoundTripsEveryField) {
  testing::TempDir dir;
  const std::string transcript = dir.Join("s1.jsonl");
  CompactionState state = Projected(Transcript(), 3);
  state.TranscriptVersion = 9;
  state.LastCacheState = "warm";
  state.Generation = 4;
  state.NativeContextEditingAccepted = true;
  state.Projection.SummaryHash = SummaryContentHash("x");
  state.Projection.SourceTokens = 900;
  state.Projection.ProjectionTokens = 120;
  state.Projection.CreatedAt = kNow;
  state.Projection.Messages[1].CreatedAt = 5;
  state.LastReceipt = ContextMaintenanceReceipt{.OperationId = "summary-3-abc",
                                                .Status = "applied",
                                                .ProjectionVersion = 3,
                                                .CoveredPrefixHash = "h",
                                                .CacheBreak = true};
  state.UpdatedAt = kNow;
  base::FakeClock clock(kNow);
  ASSERT_TRUE(SaveCompactionState(transcript, state, clock));

  auto loaded = LoadCompactionState(transcript);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_TRUE(loaded->Found);
  EXPECT_EQ(loaded->State, state);

  const std::string text = testing::ReadFile(dir.Join("s1.context.json"));
  EXPECT_TRUE(
      text.starts_with("{\n  \"schema_version\": 4,\n  \"transcript_version\": 9,\n"
                       "  \"projection\": {\n    \"messages\": [\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n  \"updated_at\": \"2027-01-15T08:00:00.25Z\"\n}\n")) << text;
  EXPECT_NE(text.find("\"created_at\": \"0001-01-01T00:00:00Z\""), std::string::npos)
      << "a receipt writes its zero time";
  struct stat info {};
  ASSERT_EQ(stat(dir.Join("s1.context.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the sidecar holds transcript content";
}

TEST(CompactionStateFileTest, SavingDropsLegacyAndSupersededFields) {
  testing::TempDir dir;
  const std::string transcript = dir.Join("s1.jsonl");
  dir.WriteFile("s1.context.json", R"({"transcript_version":2,"projection":{"messages":null},
    "last_trigger":"pressure","last_mode":"summarized","last_source_tokens":10,
    "last_result_tokens":5,"last_compaction_cost":0.25,"blocked_input_hash":"in",
    "blocked_reason":"no room","last_receipt":{"status":"failed"},"future_key":1})");
  auto loaded = LoadCompactionState(transcript);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->State.SchemaVersion, 1) << "a missing version reads as 1";
  EXPECT_EQ(loaded->State.LastTrigger, "pressure");
  EXPECT_EQ(loaded->State.LastCompactionCost, 0.25);

  base::FakeClock clock(kNow);
  ASSERT_TRUE(SaveCompactionState(transcript, loaded->State, clock));
  const std::string text = testing::ReadFile(dir.Join("s1.context.json"));
  for (const char* key :
       {"last_trigger", "last_mode", "last_source_tokens", "last_result_tokens",
        "last_compaction_cost", "blocked_input_hash", "blocked_reason", "future_key"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  auto again = LoadCompactionState(transcript);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->State.SchemaVersion, 4);
  EXPECT_EQ(again->State.UpdatedAt, kNow) << "an unset update time is stamped";
  EXPECT_EQ(again->State.Projection.CreatedAt, base::kZeroTime);
}

TEST(CompactionStateFileTest, MissingDamagedAndForeignFiles) {
  testing::TempDir dir;
  const std::string transcript = dir.Join("s1.jsonl");
  auto none = LoadCompactionState(transcript);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->Found);
  auto no_path = LoadCompactionState("  ");
  ASSERT_TRUE(no_path.has_value());
  EXPECT_FALSE(no_path->Found);

  struct Case {
    const char* Name;
    std::string Content;
    std::string Error;  // prefix
  };
  const std::string decode = "decode context state " + dir.Join("s1.context.json") + ": ";
  const Case cases[] = {
      {"torn", R"({"schema_version":4,"projection":{"mess)", decode},
      {"not an object", "[1,2]", decode},
      {"wrong type", R"({"schema_version":"4"})", decode},
      {"bad message", R"({"projection":{"messages":[{"role":7}]}})", decode},
      {"bad time", R"({"updated_at":"yesterday"})", decode},
      {"newer version", R"({"schema_version":5})", "unsupported context schema version 5"},
      {"negative version", R"({"schema_version":-1})", "unsupported context schema version -1"},
  };
  for (const Case& c : cases) {
    dir.WriteFile("s1.context.json", c.Content);
    std::string message = testing::ErrorOf(LoadCompactionState(transcript)).Message();
    EXPECT_TRUE(message.starts_with(c.Error)) << c.Name << ": " << message;
  }

  EXPECT_EQ(testing::ErrorOf(SaveCompactionState("", CompactionState{})).Message(),
            "empty session path");
  EXPECT_TRUE(RemoveCompactionState(transcript));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("s1.context.json")));
  EXPECT_TRUE(RemoveCompactionState(transcript)) << "a missing sidecar is no error";
  EXPECT_TRUE(RemoveCompactionState(""));
}

TEST(LineageKeyTest, Compatibility) {
  struct Case {
    std::string Stored, Current;
    bool Compatible;
    std::string Kept;
  };
  const Case cases[] = {
      {"ws|s1|m", "", true, "ws|s1|m"},
      {"", "ws|s1|m", false, ""},
      {" ws|s1|m ", "ws|s1|m", true, "ws|s1|m"},
      {"ws|s1|m|context-editing-native", "ws|s1|m", true, "ws|s1|m"},
      {"ws|s1|m|context-editing-native|x", "ws|s1|m", true, "ws|s1|m"},
      {"ws|s1|other", "ws|s1|m", false, ""},
      {"ws|s1|m2|context-editing-native", "ws|s1|m", false, ""},
      {"|context-editing-native", "", true, "|context-editing-native"},
  };
  for (const Case& c : cases) {
    auto [kept, compatible] = LineageKeyCompatible(c.Stored, c.Current);
    EXPECT_EQ(compatible, c.Compatible) << c.Stored << " / " << c.Current;
    EXPECT_EQ(kept, c.Kept) << c.Stored << " / " << c.Current;
  }
  EXPECT_EQ(PromptCacheKey(" ws ", "s1", " gpt "), "ws|s1|gpt");
}

TEST(ProjectionValidityTest, ProvesTheProjectionStillFits) {
  const std::vector<Message> transcript = Transcript();
  PinnedContextState pinned =
      *NormalizePinnedContextSnapshot({.Files = {{.Path = "a.txt", .Content = "1"}}});
  const Message revision{.Role = "user",
                         .Origin = "host",
                         .Content = *EncodePinnedContextRevision(pinned, "checkpoint", {})};

  struct Case {
    const char* Name;
    std::vector<Message> Transcript;
    CompactionState State;
    std::string Key;
    bool Valid;
  };
  auto with = [](std::vector<Message> m, auto change) {
    change(m);
    return m;
  };
  auto state_with = [&](auto change) {
    CompactionState s = Projected(transcript, 3);
    change(s);
    return s;
  };
  std::vector<Message> pinned_transcript = transcript;
  pinned_transcript.insert(pinned_transcript.begin() + 1, revision);
  const Case cases[] = {
      {"unchanged", transcript, Projected(transcript, 3), "ws|s1|model", true},
      {"no key to compare", transcript, Projected(transcript, 3), "", true},
      {"later message appended",
       with(transcript, [](auto& m) { m.push_back(Message{.Role = "user", .Content = "q3"}); }),
       Projected(transcript, 3), "ws|s1|model", true},
      {"new system prompt", with(transcript, [](auto& m) { m[0].Content = "prompt v2"; }),
       Projected(transcript, 3), "ws|s1|model", true},
      {"extra system message",
       with(transcript,
            [](auto& m) { m.insert(m.begin() + 1, Message{.Role = "system", .Content = "more"}); }),
       Projected(transcript, 3), "ws|s1|model", false},
      {"covered message edited", with(transcript, [](auto& m) { m[2].Content = "other answer"; }),
       Projected(transcript, 3), "ws|s1|model", false},
      {"other model", transcript, Projected(transcript, 3), "ws|s1|other", false},
      {"no messages", transcript, state_with([](auto& s) { s.Projection.Messages.clear(); }),
       "ws|s1|model", false},
      {"count 0", transcript, state_with([](auto& s) { s.Projection.CoveredCount = 0; }),
       "ws|s1|model", false},
      {"count beyond", transcript, state_with([](auto& s) { s.Projection.CoveredCount = 6; }),
       "ws|s1|model", false},
      {"no prefix hash", transcript,
       state_with([](auto& s) { s.Projection.CoveredPrefixHash.clear(); }), "ws|s1|model", false},
      {"pinned revisions covered", pinned_transcript, Projected(pinned_transcript, 3),
       "ws|s1|model", true},
      {"pinned revision under an old schema", pinned_transcript,
       [&] {
         CompactionState s = Projected(pinned_transcript, 3);
         s.SchemaVersion = 3;
         return s;
       }(),
       "ws|s1|model", false},
      {"pinned revision the projection never saw", pinned_transcript,
       [&] {
         CompactionState s = Projected(pinned_transcript, 3);
         s.Projection.PinnedContextHash.clear();
         return s;
       }(),
       "ws|s1|model", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectionValid(c.Transcript, c.Key, c.State), c.Valid) << c.Name;
  }
}

TEST(ProjectionMigrationTest, PromotedHashesTakeTheBoundedBodies) {
  std::vector<Message> transcript = {
      Message{.Role = "user", .Content = "read it"},
      Message{
          .Role = "assistant",
          .ToolCalls = {transcript::ToolCall{.Id = "c1", .Name = "read_file", .Arguments = "{}"}}},
      Message{.Role = "tool",
              .Content = "line 1 [truncated]",
              .RawContent = "line 1\nline 2",
              .ToolCallId = "c1",
              .Name = "read_file"},
      Message{.Role = "assistant", .Content = "done"},
  };
  CompactionState state;
  state.Projection.CoveredCount = 3;
  state.Projection.CoveredPrefixHash = PromotedCoveredPrefixHash(transcript, 3);
  state.Projection.Messages = {
      transcript[0], transcript[1],
      Message{
          .Role = "tool", .Content = "line 1\nline 2", .ToolCallId = "c1", .Name = "read_file"}};
  state.LastReceipt =
      ContextMaintenanceReceipt{.CoveredPrefixHash = state.Projection.CoveredPrefixHash};

  CompactionState failing = state;
  std::vector<Message> ambiguous = transcript;
  ambiguous.insert(ambiguous.begin() + 3, Message{.Role = "tool",
                                                  .Content = "line 1 [cut]",
                                                  .RawContent = "line 1\nline 2",
                                                  .ToolCallId = "c1",
                                                  .Name = "read_file"});
  failing.Projection.CoveredPrefixHash = PromotedCoveredPrefixHash(ambiguous, 4);
  failing.Projection.CoveredCount = 4;
  const CompactionState before = failing;
  EXPECT_FALSE(MigratePromotedCoveredPrefixHash(failing, ambiguous))
      << "one body matching two results of different content";
  EXPECT_EQ(failing, before);

  ASSERT_TRUE(MigratePromotedCoveredPrefixHash(state, transcript));
  EXPECT_EQ(state.Projection.CoveredPrefixHash, CoveredPrefixHash(transcript, 3));
  EXPECT_EQ(state.Projection.Messages[2].Content, "line 1 [truncated]");
  EXPECT_EQ(state.LastReceipt->CoveredPrefixHash, state.Projection.CoveredPrefixHash);
  EXPECT_FALSE(MigratePromotedCoveredPrefixHash(state, transcript)) << "already current";
}

TEST(ProjectionMigrationTest, LegacyHashesOfARepairedTranscript) {
  // As stored: a call whose result never came. Loading repaired it.
  std::vector<Message> raw = {
      Message{.Role = "user", .Content = "go"},
      Message{.Role = "assistant",
              .ToolCalls = {transcript::ToolCall{.Id = "c1", .Name = "bash", .Arguments = "{}"}}},
      Message{.Role = "user", .Content = "again"},
  };
  std::vector<Message> repaired = raw;
  repaired.insert(
      repaired.begin() + 2,
      Message{.Role = "tool", .Content = "[no result]", .ToolCallId = "c1", .Name = "bash"});
  CompactionState state;
  state.Projection.CoveredCount = 2;
  state.Projection.CoveredPrefixHash = LegacyCoveredPrefixHash(raw, 2);
  EXPECT_FALSE(MigrateLegacyCoveredPrefixHash(state, repaired, {})) << "nothing was repaired";
  ASSERT_TRUE(MigrateLegacyCoveredPrefixHash(state, repaired, raw));
  EXPECT_EQ(state.Projection.CoveredPrefixHash, CoveredPrefixHash(repaired, 2));
}

}  // namespace
}  // namespace quillmar::agent::projection
