#include "turnevent/ledger_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "testing/temp_dir.h"

namespace quillmar::turnevent {
namespace {

std::string EventLine(uint64_t seq, const std::string& turn = "turn_a",
                      const std::string& status = "in_progress", int schema = 2) {
  Envelope e;
  e.SchemaVersion = schema;
  e.SessionId = "s1";
  e.TurnId = turn;
  e.Sequence = seq;
  e.Kind = "text";
  e.Status = status;
  e.CreatedAt = 1000 + int64_t(seq);
  e.Event = nlohmann::ordered_json{{"kind", "text"}, {"text", "hello <b>"}};
  auto line = schema == 1 ? EncodeEnvelope(e) : EncodeEventRecord(e);
  EXPECT_TRUE(line.has_value());
  return *line + "\n";
}

std::string AckLine(const std::string& turn, uint64_t seq) {
  auto line = EncodeProjectionAck({.TurnId = turn, .TerminalSeq = seq, .CreatedAt = 5});
  EXPECT_TRUE(line.has_value());
  return *line + "\n";
}

std::string CheckpointLine(uint64_t through) {
  Checkpoint c{
      .SessionId = "s1", .CompactedThroughSeq = through, .ProjectionCommittedThroughSeq = through};
  c.TerminalSummaries.push_back({.TurnId = "turn_old",
                                 .TerminalSequence = through,
                                 .Status = "completed",
                                 .SubmissionId = "sub1"});
  auto line = EncodeCheckpoint(c);
  EXPECT_TRUE(line.has_value());
  return *line + "\n";
}

class LedgerFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) { return dir_.WriteFile("s.turns.jsonl", content); }
  std::string Damaged() const { return dir_.Join("s.turns.jsonl.damaged"); }
  base::Result<LoadedLedger> Read() {
    return ReadLedgerFile(dir_.Join("s.turns.jsonl"), Damaged());
  }
  std::string Content() const { return testing::ReadFile(dir_.Join("s.turns.jsonl")); }

  testing::TempDir dir_;
};

TEST(LedgerPathTest, Names) {
  EXPECT_EQ(LedgerPathFor("/a/s.jsonl"), "/a/s.turns.jsonl");
  EXPECT_EQ(LedgerPathFor("/a/s.txt"), "/a/s.txt.turns.jsonl");
  EXPECT_EQ(LedgerPathFor(""), "");
  EXPECT_EQ(DamagedPathFor("/a/s.turns.jsonl"), "/a/s.turns.jsonl.damaged");
}

TEST_F(LedgerFileTest, EmptyMissingAndBlankFilesReadEmptyWithoutRepair) {
  auto missing = Read();
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->Records.empty());
  for (const char* content : {"", "\n\n  \n\t\n"}) {
    Write(content);
    auto got = Read();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_TRUE(got->Records.empty());
    EXPECT_FALSE(got->TornTail);
    EXPECT_FALSE(std::filesystem::exists(Damaged()));
  }
}

TEST_F(LedgerFileTest, DamageCutsTheTail) {
  const std::string l1 = EventLine(1), l2 = EventLine(2), l4 = EventLine(4);
  const std::string unterminated = EventLine(3).substr(0, EventLine(3).size() - 1);
  struct Case {
    const char* Name;
    std::string Good;
    std::string Tail;
    size_t WantRecords;
  };
  const Case cases[] = {
      {"sequence gap", l1 + l2, l4 + EventLine(5), 2},
      {"valid json without newline", l1 + l2, unterminated, 2},
      {"garbage", l1, "not json\n" + l2, 1},
      {"schema 0", l1,
       R"({"schemaVersion":0,"recordType":"event"})"
       "\n",
       1},
      {"second checkpoint", CheckpointLine(40), CheckpointLine(40), 0},
      {"checkpoint after ack", AckLine("turn_x", 3), CheckpointLine(40), 0},
      {"checkpoint then gap", CheckpointLine(40), EventLine(42), 0},
      {"ack without turn", l1,
       R"({"schemaVersion":2,"recordType":"projection_ack","terminalSeq":1})"
       "\n",
       1},
      {"ack with seq 0", l1, AckLine("turn_a", 0), 1},
      {"newer schema after damage", l1,
       "{\n"
       R"({"schemaVersion":3})"
       "\n",
       1},
      {"repeated line", l1 + l2, l2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Damaged());
    Write(c.Good + c.Tail);
    auto got = Read();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_TRUE(got->TornTail);
    EXPECT_EQ(got->Records.size(), c.WantRecords);
    EXPECT_EQ(Content(), c.Good);
    EXPECT_EQ(got->FileSize, int64_t(c.Good.size()));
    EXPECT_EQ(testing::ReadFile(Damaged()), c.Tail);
    struct stat st {};
    ASSERT_EQ(::stat(Damaged().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(LedgerFileTest, OpenFailuresLeaveTheFileUntouched) {
  const std::string unsupported = EventLine(1) + R"({"schemaVersion":3,"recordType":"event"})"
                                                 "\n";
  Write(unsupported);
  auto got = Read();
  ASSERT_FALSE(got.has_value());
  const auto* schema = base::As<UnsupportedSchemaError>(got.error());
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->Version, 3);
  EXPECT_EQ(got.error().Message(), "unsupported turn event ledger schema 3");
  EXPECT_EQ(Content(), unsupported);

  const std::string unknown = EventLine(1) + R"({"schemaVersion":2,"recordType":"snapshot"})"
                                             "\n";
  Write(unknown);
  got = Read();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "unsupported turn event record type \"snapshot\"");
  EXPECT_EQ(Content(), unknown);

  Write(EventLine(1) + R"({"schemaVersion":2})"
                       "\n");
  got = Read();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "unsupported turn event record type \"\"");
  EXPECT_FALSE(std::filesystem::exists(Damaged()));
}

TEST_F(LedgerFileTest, CheckpointAcksLegacyAndSummaries) {
  Write(CheckpointLine(40) + AckLine("turn_a", 41) + EventLine(41, "turn_a", "in_progress", 1) +
        EventLine(42, "turn_a", "completed") + AckLine("turn_a", 42) + "   \n" +
        EventLine(43, "turn_b", "queued"));
  auto got = Read();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_FALSE(got->TornTail);
  EXPECT_EQ(got->CompactedThrough, 40u);
  EXPECT_EQ(got->ProjectionCommittedThrough, 40u);
  EXPECT_TRUE(got->HasLegacyLines);
  ASSERT_EQ(got->Records.size(), 3u);
  EXPECT_EQ(got->Records[0].SchemaVersion, 1);
  EXPECT_EQ(got->Records[0].Event["text"], "hello <b>");
  EXPECT_EQ(got->ProjectionAcks.at("turn_a"), 42u);
  ASSERT_EQ(got->Summaries.size(), 2u);
  EXPECT_EQ(got->Summaries[0].TurnId, "turn_old");
  EXPECT_EQ(got->Summaries[0].SubmissionId, "sub1");
  EXPECT_EQ(got->Summaries[1].TurnId, "turn_a");
  EXPECT_EQ(got->Summaries[1].TerminalSequence, 42u);
  EXPECT_EQ(got->Summaries[1].StartedAt, 1041);
  EXPECT_EQ(got->Summaries[1].DurationMs, 1);
}

// However a write is torn, reading keeps every complete line before the tear
// and moves exactly the rest aside.
TEST_F(LedgerFileTest, TruncationAtEveryOffsetKeepsTheGoodPrefix) {
  const std::string prefix = CheckpointLine(10) + EventLine(11) + AckLine("turn_a", 9);
  const std::string last =
      EventLine(12) + EventLine(13, "turn_a", "completed") + AckLine("turn_a", 13);
  const std::string full = prefix + last;
  for (size_t cut = prefix.size(); cut <= full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::filesystem::remove(Damaged());
    Write(full.substr(0, cut));
    auto got = Read();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    const size_t good = full.rfind('\n', cut == 0 ? 0 : cut - 1) + 1;
    ASSERT_EQ(Content(), full.substr(0, good));
    EXPECT_EQ(got->TornTail, good != cut);
    if (good != cut) {
      EXPECT_EQ(testing::ReadFile(Damaged()), full.substr(good, cut - good));
    }
    // A second read finds nothing more to repair.
    auto again = Read();
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->TornTail);
    EXPECT_EQ(again->Records.size(), got->Records.size());
  }
}

}  // namespace
}  // namespace quillmar::turnevent
