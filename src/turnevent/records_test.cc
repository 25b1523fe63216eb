#include "turnevent/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quillmar::turnevent {
namespace {

using Json = nlohmann::ordered_json;

Envelope FullEnvelope() {
  return Envelope{.SchemaVersion = 1,
                  .SessionId = "s1",
                  .TurnId = "t1",
                  .Sequence = 18446744073709551615u,
                  .ItemId = "i",
                  .AttemptId = "a",
                  .RuntimeEpoch = "r",
                  .SubmissionId = "sub",
                  .Source = "user",
                  .Kind = "text",
                  .Status = "in_progress",
                  .TranscriptRevision = -3,
                  .TranscriptDigest = "d<&>",
                  .CreatedAt = 1700000000000,
                  .Event = Json{{"z", 1}, {"a", "x"}}};
}

Checkpoint FullCheckpoint() {
  return Checkpoint{.SessionId = "s1",
                    .CompactedThroughSeq = 9,
                    .ProjectionCommittedThroughSeq = 7,
                    .LastTurnId = "t2",
                    .LastStatus = "completed",
                    .TranscriptRevision = 4,
                    .TranscriptDigest = "dg",
                    .TerminalSummaries = {{.TurnId = "t1",
                                           .TerminalSequence = 5,
                                           .Status = "failed",
                                           .Outcome = "error",
                                           .RuntimeEpoch = "r",
                                           .SubmissionId = "sub",
                                           .StartedAt = 10,
                                           .FinishedAt = 20,
                                           .DurationMs = 10,
                                           .TranscriptRevision = 3,
                                           .TranscriptDigest = "d"},
                                          {.TurnId = "t2", .TerminalSequence = 9}}};
}

// Every record's line, byte for byte: readers of older files and front ends
// depend on the key order and on which empty members are left out.
TEST(RecordsTest, LinesKeepTheirBytes) {
  struct Case {
    const char* Name;
    std::function<base::Result<std::string>()> Encode;
    const char* Line;
  };
  const Case cases[] = {
      {"legacy envelope, every member", [] { return EncodeEnvelope(FullEnvelope()); },
       R"({"schemaVersion":1,"sessionId":"s1","turnId":"t1","seq":18446744073709551615,)"
       R"("itemId":"i","attemptId":"a","runtimeEpoch":"r","submissionId":"sub","source":"user",)"
       R"("kind":"text","status":"in_progress","transcriptRevision":-3,)"
       R"("transcriptDigest":"d\u003c\u0026\u003e","createdAt":1700000000000,)"
       R"("event":{"z":1,"a":"x"}})"},
      {"event record, empty members left out",
       [] { return EncodeEventRecord(Envelope{.Event = Json()}); },
       R"({"recordType":"event","schemaVersion":2,"sessionId":"","turnId":"","seq":0,)"
       R"("kind":"","status":"","createdAt":0,"event":{}})"},
      {"checkpoint with summaries", [] { return EncodeCheckpoint(FullCheckpoint()); },
       R"({"schemaVersion":2,"recordType":"checkpoint","sessionId":"s1",)"
       R"("compactedThroughSeq":9,"projectionCommittedThroughSeq":7,"lastTurnId":"t2",)"
       R"("lastStatus":"completed","transcriptRevision":4,"transcriptDigest":"dg",)"
       R"("terminalSummaries":[{"turnId":"t1","terminalSeq":5,"status":"failed",)"
       R"("outcome":"error","runtimeEpoch":"r","submissionId":"sub","startedAt":10,)"
       R"("finishedAt":20,"durationMs":10,"transcriptRevision":3,"transcriptDigest":"d"},)"
       R"({"turnId":"t2","terminalSeq":9,"status":""}]})"},
      {"empty checkpoint keeps its list", [] { return EncodeCheckpoint(Checkpoint{}); },
       R"({"schemaVersion":2,"recordType":"checkpoint","sessionId":"",)"
       R"("compactedThroughSeq":0,"projectionCommittedThroughSeq":0,"terminalSummaries":[]})"},
      {"projection ack",
       [] { return EncodeProjectionAck({.TurnId = "t1", .TerminalSeq = 3, .CreatedAt = 5}); },
       R"({"schemaVersion":2,"recordType":"projection_ack","turnId":"t1","terminalSeq":3,)"
       R"("createdAt":5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::Result<std::string> line = c.Encode();
    ASSERT_TRUE(line.has_value()) << line.error().Message();
    EXPECT_EQ(*line, c.Line);
  }
}

TEST(RecordsTest, LinesReadBackAsWritten) {
  Envelope envelope = FullEnvelope();
  base::Result<std::string> line = EncodeEnvelope(envelope);
  ASSERT_TRUE(line.has_value());
  base::Result<Envelope> back = DecodeEnvelope(Json::parse(*line));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, envelope);
  // The event keeps its key order, so a rewrite reproduces the line.
  base::Result<std::string> again = EncodeEnvelope(*back);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *line);

  Checkpoint checkpoint = FullCheckpoint();
  line = EncodeCheckpoint(checkpoint);
  ASSERT_TRUE(line.has_value());
  base::Result<Checkpoint> read = DecodeCheckpoint(Json::parse(*line));
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(read->SessionId, checkpoint.SessionId);
  EXPECT_EQ(read->CompactedThroughSeq, checkpoint.CompactedThroughSeq);
  EXPECT_EQ(read->ProjectionCommittedThroughSeq, checkpoint.ProjectionCommittedThroughSeq);
  EXPECT_EQ(read->LastTurnId, checkpoint.LastTurnId);
  EXPECT_EQ(read->LastStatus, checkpoint.LastStatus);
  EXPECT_EQ(read->TranscriptRevision, checkpoint.TranscriptRevision);
  EXPECT_EQ(read->TranscriptDigest, checkpoint.TranscriptDigest);
  EXPECT_EQ(read->TerminalSummaries, checkpoint.TerminalSummaries);
}

// A line whose members do not type-check is damaged; nulls and absent
// members are not.
TEST(RecordsTest, DamagedLinesSayWhy) {
  enum class Record { kEnvelope, kCheckpoint, kAck };
  struct Case {
    const char* Name;
    Record Kind;
    const char* Line;
    const char* Error;  // empty: reads
  };
  const Case cases[] = {
      {"envelope not an object", Record::kEnvelope, "[]", "decode event record: not an object"},
      {"string member a number", Record::kEnvelope, R"({"turnId":1})",
       "decode event record: member turnId has the wrong type"},
      {"negative sequence", Record::kEnvelope, R"({"seq":-1})",
       "decode event record: member seq has the wrong type"},
      {"fractional time", Record::kEnvelope, R"({"createdAt":1.5})",
       "decode event record: member createdAt has the wrong type"},
      {"revision beyond int64", Record::kEnvelope, R"({"transcriptRevision":9223372036854775808})",
       "decode event record: member transcriptRevision has the wrong type"},
      {"schema version a string", Record::kEnvelope, R"({"schemaVersion":"2"})",
       "decode event record: member schemaVersion has the wrong type"},
      {"event a list", Record::kEnvelope, R"({"event":[]})",
       "decode event record: member event has the wrong type"},
      {"nulls read as absent", Record::kEnvelope,
       R"({"turnId":null,"seq":null,"event":null,"createdAt":null})", ""},
      {"checkpoint not an object", Record::kCheckpoint, "1",
       "decode checkpoint record: not an object"},
      {"summaries not a list", Record::kCheckpoint, R"({"terminalSummaries":{}})",
       "decode checkpoint record: member terminalSummaries has the wrong type"},
      {"summary not an object", Record::kCheckpoint, R"({"terminalSummaries":[null]})",
       "decode terminal summary: not an object"},
      {"summary member of the wrong type", Record::kCheckpoint,
       R"({"terminalSummaries":[{"turnId":"t"},{"durationMs":"1"}]})",
       "decode terminal summary: member of the wrong type"},
      {"ack not an object", Record::kAck, R"("a")", "decode projection_ack record: not an object"},
      {"ack sequence a string", Record::kAck, R"({"turnId":"t","terminalSeq":"1"})",
       "decode projection_ack record: member terminalSeq has the wrong type"},
      {"ack without turn", Record::kAck, R"({"terminalSeq":1})",
       "projection_ack record without turnId"},
      {"ack without sequence", Record::kAck, R"({"turnId":"t","terminalSeq":0})",
       "projection_ack record without terminalSeq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Json line = Json::parse(c.Line);
    base::Result<void> read;
    switch (c.Kind) {
      case Record::kEnvelope:
        if (auto r = DecodeEnvelope(line); !r) read = base::Fail(r.error());
        break;
      case Record::kCheckpoint:
        if (auto r = DecodeCheckpoint(line); !r) read = base::Fail(r.error());
        break;
      case Record::kAck:
        if (auto r = DecodeProjectionAck(line); !r) read = base::Fail(r.error());
        break;
    }
    if (*c.Error == '\0') {
      EXPECT_TRUE(read.has_value()) << read.error().Message();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().Message(), c.Error);
    }
  }
}

}  // namespace
}  // namespace quillmar::turnevent
