// The session event log: its record form, the probe that decides whether a
// log may be used, replay with its damage rules and limits, the writers,
// the choice between log and checkpoint, and the repair of a torn tail.
#include "session/eventlog/event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/time_format.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/event_index.h"
#include "session/lease/writer_id.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::eventlog {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;

Message Msg(std::string role, std::string content) {
  return Message{.Role = std::move(role), .Content = std::move(content)};
}

std::vector<Message> Turns(int from, int to) {
  std::vector<Message> list;
  for (int i = from; i < to; ++i) {
    list.push_back(Msg(i % 2 == 0 ? "user" : "assistant", "message " + std::to_string(i)));
  }
  return list;
}

base::Sha256Digest DigestOf(std::span<const Message> messages) {
  base::Result<DigestAndSize> sum = DigestAndSizeSessionMessages(messages);
  EXPECT_TRUE(sum.has_value());
  return sum ? sum->Digest : base::Sha256Digest{};
}

std::string Line(SessionEventRecord record) {
  if (!record.CreatedAt) record.CreatedAt = base::WallTime(std::chrono::seconds(1'700'000'000));
  base::Result<std::string> line = EncodeSessionEventRecord(record);
  EXPECT_TRUE(line.has_value());
  return line.value_or("") + "\n";
}

std::string AppendLine(int64_t index, std::vector<Message> messages) {
  return Line({.Type = "append", .MessageIndex = index, .Messages = std::move(messages)});
}
std::string ReplaceLine(std::vector<Message> messages) {
  return Line({.Type = "replace", .Messages = std::move(messages), .Reason = "snapshot"});
}

class EventLogTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }
  std::string Log() const { return lease::SessionEventLogPath(Path()); }
  void WriteLog(const std::string& content) const {
    dir_.WriteFile("sessions/s.events.jsonl", content);
  }
  SessionEventIo Io() { return SessionEventIo{.WallClock = &clock_}; }

  testing::TempDir dir_;
  base::FakeClock clock_{base::WallTime(std::chrono::seconds(1'700'000'000)) +
                         std::chrono::nanoseconds(120'000'000)};
};

TEST(EventLogRecordTest, RecordsKeepTheirKeyOrderAndLeaveOutEmptyMembers) {
  SessionEventRecord append{.Type = "append",
                            .Revision = 4,
                            .BaseRevision = 3,
                            .MessageIndex = 2,
                            .Messages = {Msg("user", "<hi>")},
                            .ContentDigest = "ab",
                            .WriterId = "host-1-00",
                            .CreatedAt = base::WallTime(std::chrono::seconds(1'700'000'000)) +
                                         std::chrono::nanoseconds(250'000'000)};
  EXPECT_EQ(
      *EncodeSessionEventRecord(append),
      "{\"schema_version\":1,\"type\":\"append\",\"revision\":4,\"base_revision\":3,"
      "\"message_index\":2,\"messages\":[{\"role\":\"user\",\"content\":\"\\u003chi\\u003e\"}],"
      "\"content_digest\":\"ab\",\"writer_id\":\"host-1-00\","
      "\"created_at\":\"2023-11-14T22:13:20.25Z\"}");
  SessionEventRecord empty{.Type = "replace",
                           .Reason = "snapshot",
                           .CreatedAt = base::WallTime(std::chrono::seconds(1'700'000'000))};
  EXPECT_EQ(*EncodeSessionEventRecord(empty),
            "{\"schema_version\":1,\"type\":\"replace\",\"reason\":\"snapshot\","
            "\"created_at\":\"2023-11-14T22:13:20Z\"}");
}

TEST(EventLogNamesTest, NamesComeFromTheStemAndTooLongNamesHaveNone) {
  const std::string fits(238, 'a');
  const std::string too_long(239, 'a');
  struct Case {
    std::string Path;
    std::string Log;
    std::string Index;
  } cases[] = {
      {"", "", ""},
      {"/s/a.jsonl", "/s/a.events.jsonl", "/s/a.event-index.json"},
      {"/s/a", "/s/a.events.jsonl", "/s/a.event-index.json"},
      {"/s/a.jsonl.jsonl", "/s/a.jsonl.events.jsonl", "/s/a.jsonl.event-index.json"},
      {"/s/" + fits + ".jsonl", "/s/" + fits + ".events.jsonl", "/s/" + fits + ".event-index.json"},
      {"/s/" + too_long + ".jsonl", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lease::SessionEventLogPath(c.Path), c.Log) << c.Path;
    EXPECT_EQ(lease::SessionEventIndexPath(c.Path), c.Index) << c.Path;
  }
  EXPECT_EQ(lease::SessionEventDamagedPath("/s/a.jsonl"), "/s/a.events.jsonl.damaged");
}

TEST_F(EventLogTest, ProbeSaysWhetherTheLogMayBeUsed) {
  const std::string late_header = "{\"writer_id\":\"" + std::string(5000, 'w') +
                                  "\",\"schema_version\":1,\"type\":\"append\"}\n";
  struct Case {
    std::string Name;
    std::optional<std::string> Content;  // none: no log
    bool Usable;
    bool TooNew;
    int Schema;
  } cases[] = {
      {"missing", std::nullopt, true, false, 0},
      {"empty", "", true, false, 0},
      {"replace", ReplaceLine(Turns(0, 1)), true, false, 1},
      {"append", AppendLine(0, Turns(0, 1)), true, false, 1},
      {"header past the first 4 KiB", late_header, true, false, 1},
      {"garbage first line", "not json\n" + ReplaceLine(Turns(0, 1)), false, false, 0},
      {"schema 2", "{\"schema_version\":2,\"type\":\"replace\"}\n", false, true, 2},
      {"schema 0", "{\"type\":\"replace\"}\n", false, false, 0},
      {"unknown type", "{\"schema_version\":1,\"type\":\"other\"}\n", false, false, 1},
      {"schema as text", "{\"schema_version\":\"1\",\"type\":\"replace\"}\n", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    if (c.Content) WriteLog(*c.Content);
    base::Result<SessionEventLogProbe> probe = ProbeSessionEventLogWithLimits(Path());
    ASSERT_TRUE(probe.has_value()) << probe.error().Message();
    EXPECT_EQ(probe->Usable, c.Usable);
    EXPECT_EQ(probe->TooNew, c.TooNew);
    if (c.Usable || c.TooNew) EXPECT_EQ(probe->SchemaVersion, c.Schema);
    EXPECT_EQ(probe->Size, c.Content ? static_cast<int64_t>(c.Content->size()) : 0);
  }

  fs::remove_all(dir_.Path());
  fs::create_directories(Log());
  EXPECT_FALSE(ProbeSessionEventLogWithLimits(Path())->Usable) << "a folder in place of the log";
  const std::string long_path = dir_.Join(std::string(239, 'a') + ".jsonl");
  EXPECT_FALSE(ProbeSessionEventLogWithLimits(long_path)->Usable) << "names too long";
}

TEST_F(EventLogTest, ReplayRebuildsTheTranscriptAndItsDigest) {
  const std::string log = ReplaceLine(Turns(0, 2)) + AppendLine(2, Turns(2, 3)) +
                          AppendLine(3, Turns(3, 5)) + ReplaceLine(Turns(10, 12)) +
                          AppendLine(2, Turns(12, 13));
  WriteLog(log);
  TranscriptHasher hasher;
  base::Result<ReplayResult> replay =
      ReplaySessionEventLogWithContext(base::Background(), Log(), kDefaultReplayLimits, &hasher);
  ASSERT_TRUE(replay.has_value()) << replay.error().Message();
  EXPECT_EQ(replay->Messages, Turns(10, 13));
  EXPECT_EQ(replay->Records, 5);
  EXPECT_FALSE(replay->Damaged);
  EXPECT_EQ(replay->Size, static_cast<int64_t>(log.size()));
  EXPECT_EQ(replay->ValidEnd, static_cast<int64_t>(log.size()) - 1) << "just after the last brace";
  base::Sha256Digest digest{};
  ASSERT_TRUE(hasher.Sum(digest));
  EXPECT_EQ(digest, DigestOf(Turns(10, 13)));
}

TEST_F(EventLogTest, DamageEndsTheReplayAtTheLastGoodRecord) {
  const std::string good = ReplaceLine(Turns(0, 2)) + AppendLine(2, Turns(2, 4));
  const std::string next = AppendLine(4, Turns(4, 5));
  struct Case {
    std::string Name;
    std::string Tail;
  } cases[] = {
      {"a record cut off", next.substr(0, next.size() - 5)},
      {"a record without its closing brace", next.substr(0, next.size() - 2) + "\n"},
      {"malformed JSON", "{\"schema_version\":1,\"type\":\"append\",,}\n"},
      {"an append out of sequence", AppendLine(5, Turns(4, 5))},
      {"a member of the wrong type",
       "{\"schema_version\":1,\"type\":\"append\",\"message_index\":\"4\",\"messages\":[]}\n"},
      {"messages that are no array",
       "{\"schema_version\":1,\"type\":\"append\",\"message_index\":4,\"messages\":{}}\n"},
      {"a message that does not decode",
       "{\"schema_version\":1,\"type\":\"append\",\"message_index\":4,\"messages\":[{\"role\":5}]}"
       "\n"},
      {"zeros", std::string(64, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteLog(good + c.Tail + AppendLine(4, Turns(4, 6)));
    base::Result<ReplayResult> replay = ReplaySessionEventLog(Log());
    ASSERT_TRUE(replay.has_value()) << replay.error().Message();
    EXPECT_TRUE(replay->Damaged);
    EXPECT_EQ(replay->Messages, Turns(0, 4));
    EXPECT_EQ(replay->Records, 2);
    EXPECT_EQ(replay->ValidEnd, static_cast<int64_t>(good.size()) - 1);
  }
}

// Messages of about 1 KB, so that a few thousand are decoded on several
// threads.
std::vector<Message> LongTurns(int from, int to) {
  std::vector<Message> list = Turns(from, to);
  for (Message& m : list) m.Content += std::string(1000, 'x');
  return list;
}

// A message with role "bad" is written with a number for its role, which
// no decoder reads.
std::string Broken(std::string line) {
  for (size_t at = line.find("\"role\":\"bad\""); at != std::string::npos;
       at = line.find("\"role\":\"bad\"")) {
    line.replace(at, 12, "\"role\":5");
  }
  return line;
}

TEST_F(EventLogTest, AMessageThatDoesNotDecodeEndsTheReplayWithTheDigestOfWhatApplied) {
  const Message bad = Msg("bad", "x");
  auto with_bad = [&](std::vector<Message> list, size_t at) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), bad);
    return list;
  };
  struct Case {
    std::string Name;
    std::string Good;  // the records that apply
    std::string Rest;  // from the record with the broken message on
    std::vector<Message> Expected;
  } cases[] = {
      {"in an append after the replace", ReplaceLine(Turns(0, 2)) + AppendLine(2, Turns(2, 4)),
       AppendLine(4, with_bad(Turns(4, 6), 1)) + AppendLine(4, Turns(4, 5)), Turns(0, 4)},
      {"before a later replace", ReplaceLine(Turns(0, 2)),
       AppendLine(2, {bad}) + ReplaceLine(Turns(10, 12)) + AppendLine(2, Turns(12, 13)),
       Turns(0, 2)},
      {"before a later replace, with no replace applied", AppendLine(0, Turns(0, 2)),
       AppendLine(2, {bad}) + ReplaceLine(Turns(10, 12)), Turns(0, 2)},
      {"in the first record", "", ReplaceLine(with_bad(Turns(0, 2), 0)), {}},
      {"in a long append after a long replace",
       ReplaceLine(LongTurns(0, 1500)) + AppendLine(1500, LongTurns(1500, 1600)),
       AppendLine(1600, with_bad(LongTurns(1600, 2500), 700)), LongTurns(0, 1600)},
      {"in a long replace after another", ReplaceLine(Turns(0, 2)),
       ReplaceLine(with_bad(LongTurns(0, 4500), 2000)) + AppendLine(4500, LongTurns(4500, 4501)),
       Turns(0, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteLog(c.Good + Broken(c.Rest));
    TranscriptHasher hasher;
    base::Result<ReplayResult> replay =
        ReplaySessionEventLogWithContext(base::Background(), Log(), kDefaultReplayLimits, &hasher);
    ASSERT_TRUE(replay.has_value()) << replay.error().Message();
    EXPECT_TRUE(replay->Damaged);
    EXPECT_EQ(replay->Messages, c.Expected);
    EXPECT_EQ(replay->ValidEnd, c.Good.empty() ? 0 : static_cast<int64_t>(c.Good.size()) - 1);
    base::Sha256Digest digest{};
    ASSERT_TRUE(hasher.Sum(digest));
    EXPECT_EQ(digest, DigestOf(c.Expected));
  }
}

TEST_F(EventLogTest, LaterRecordsOfAnotherSchemaOrTypeAreErrors) {
  const std::string good = ReplaceLine(Turns(0, 2));
  WriteLog(good + "{\"schema_version\":2,\"type\":\"append\"}\n");
  EXPECT_EQ(ErrorOf(ReplaySessionEventLog(Log())).Message(),
            "decode session event log " + Log() + ": unsupported schema version 2");
  WriteLog(good + "{\"schema_version\":1,\"type\":\"truncate\"}\n");
  EXPECT_EQ(ErrorOf(ReplaySessionEventLog(Log())).Message(),
            "decode session event log " + Log() + ": unsupported event type \"truncate\"");
}

TEST_F(EventLogTest, ReplayStopsAtEveryLimit) {
  auto message_with_images = [](int images) {
    Message m = Msg("user", "look");
    m.Images.assign(static_cast<size_t>(images), "img");
    return m;
  };
  // A log long enough (over 4 MiB) that the messages of its later parts are
  // found ahead on other threads: 2,000 messages of one image each.
  const std::string long_log = [&] {
    std::vector<Message> list(2000, message_with_images(1));
    for (Message& m : list) m.Content = std::string(2200, 'c');
    return ReplaceLine(std::move(list));
  }();
  ASSERT_GT(long_log.size(), size_t{4} << 20);
  struct Case {
    std::string Name;
    std::string Log;
    ReplayLimits Limits;
    std::string Resource;  // empty: replays
    int64_t Value;
  } cases[] = {
      {"messages at the limit", ReplaceLine(Turns(0, 3)) + AppendLine(3, Turns(3, 4)),
       ReplayLimits{.Messages = 4}, "", 0},
      {"one message past the limit", ReplaceLine(Turns(0, 3)) + AppendLine(3, Turns(3, 5)),
       ReplayLimits{.Messages = 4}, "messages", 5},
      {"records",
       ReplaceLine(Turns(0, 1)) + AppendLine(1, Turns(1, 2)) + AppendLine(2, Turns(2, 3)),
       ReplayLimits{.EventRecords = 2}, "event_records", 3},
      {"bytes", ReplaceLine(Turns(0, 10)), ReplayLimits{.EncodedBytes = 100}, "encoded_bytes", -1},
      {"nested items add up over appends",
       ReplaceLine({message_with_images(3)}) + AppendLine(1, {message_with_images(3)}),
       ReplayLimits{.MessageCollectionItems = 5}, "message_collection_items", 6},
      {"nested items start over at a replace",
       ReplaceLine({message_with_images(3)}) + ReplaceLine({message_with_images(3)}) +
           AppendLine(1, {message_with_images(2)}),
       ReplayLimits{.MessageCollectionItems = 5}, "", 0},
      // A record past both limits reports the one its earlier element breaks.
      {"nested items break before the message count",
       ReplaceLine({message_with_images(3), Msg("user", "a"), Msg("user", "b"), Msg("user", "c")}),
       ReplayLimits{.Messages = 3, .MessageCollectionItems = 2}, "message_collection_items", 3},
      {"the message count breaks before nested items",
       ReplaceLine({Msg("user", "a"), Msg("user", "b"), Msg("user", "c"), message_with_images(3)}),
       ReplayLimits{.Messages = 3, .MessageCollectionItems = 2}, "messages", 4},
      {"both broken by one append, items first",
       ReplaceLine(Turns(0, 2)) +
           AppendLine(2, {Msg("user", "a"), message_with_images(2), Msg("user", "b")}),
       ReplayLimits{.Messages = 4, .MessageCollectionItems = 1}, "message_collection_items", 2},
      {"a long log at both limits", long_log,
       ReplayLimits{.Messages = 2000, .MessageCollectionItems = 2000}, "", 0},
      {"a long log one message past the limit", long_log, ReplayLimits{.Messages = 1999},
       "messages", 2000},
      {"a long log one nested item past the limit", long_log,
       ReplayLimits{.MessageCollectionItems = 1999}, "message_collection_items", 2000},
      {"a long log past both, items first", long_log,
       ReplayLimits{.Messages = 1999, .MessageCollectionItems = 1000}, "message_collection_items",
       1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteLog(c.Log);
    base::Result<ReplayResult> replay =
        ReplaySessionEventLogWithContext(base::Background(), Log(), c.Limits, nullptr);
    if (c.Resource.empty()) {
      EXPECT_TRUE(replay.has_value()) << replay.error().Message();
      continue;
    }
    ASSERT_FALSE(replay.has_value());
    EXPECT_TRUE(base::Is(replay.error(), kErrSessionReplayLimit));
    const auto* limit = base::As<SessionReplayLimitError>(replay.error());
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->Resource(), c.Resource);
    EXPECT_EQ(limit->Path(), Log());
    const int64_t value = c.Value < 0 ? static_cast<int64_t>(c.Log.size()) : c.Value;
    EXPECT_EQ(limit->Value(), value);
    EXPECT_EQ(replay.error().Message(),
              "session history exceeds safe replay limits: " + c.Resource + "=" +
                  std::to_string(value) + ", limit=" + std::to_string(limit->Limit()) +
                  "; session files were left unchanged");
  }
}

TEST_F(EventLogTest, MessageDecodingChecksShapeAndCounts) {
  const ReplayLimits limits{.Messages = 3, .MessageCollectionItems = 4};
  struct Case {
    std::string Raw;
    int64_t Before;
    std::string Error;  // empty: decodes
    size_t Count;
    int64_t Items;
  } cases[] = {
      {"", 0, "", 0, 0},
      {" null ", 0, "", 0, 0},
      {"[]", 0, "", 0, 0},
      {"[{\"role\":\"user\",\"images\":[\"a\",\"b\"]},{\"role\":\"tool\"}]", 0, "", 2, 2},
      {"{}", 0, "messages must be an array", 0, 0},
      {"[{\"role\":\"user\"}", 0, "array is not terminated", 0, 0},
      {"[{\"role\":\"user\"]", 0, "unexpected JSON delimiter ']'", 0, 0},
      {"[{1:2}]", 0, "object key must be a string", 0, 0},
      {"[{},{},{}]", 1,
       "session history exceeds safe replay limits: messages=4, limit=3; "
       "session files were left unchanged",
       0, 0},
      {"[{\"images\":[\"a\",\"b\",\"c\"]},{\"images\":[\"d\",\"e\"]}]", 0,
       "session history exceeds safe replay limits: message_collection_items=5, limit=4; "
       "session files were left unchanged",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Raw);
    base::Result<DecodedEventMessages> decoded =
        DecodeSessionEventMessages(base::Background(), "log", c.Raw, c.Before, 0, limits);
    if (!c.Error.empty()) {
      EXPECT_EQ(ErrorOf(decoded).Message(), c.Error);
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
    EXPECT_EQ(decoded->Messages.size(), c.Count);
    EXPECT_EQ(decoded->Items, c.Items);
  }
}

TEST_F(EventLogTest, WritersAppendWholeFlushedLines) {
  ASSERT_TRUE(AppendSessionAppendEvent(Path(), 0, {}, 0, DigestOf({}), Io()));
  EXPECT_FALSE(fs::exists(Log())) << "no record for no new messages";

  const std::vector<Message> all = Turns(0, 3);
  ASSERT_TRUE(AppendSessionReplaceEvent(Path(), std::span(all).first(2), 0, "snapshot",
                                        DigestOf(std::span(all).first(2)), Io()));
  ASSERT_TRUE(
      AppendSessionAppendEvent(Path(), 2, std::span(all).subspan(2), 1, DigestOf(all), Io()));
  const std::string text = testing::ReadFile(Log());
  const std::string first =
      "{\"schema_version\":1,\"type\":\"replace\",\"revision\":1,\"messages\":[" +
      *transcript::MarshalMessage(all[0]) + "," + *transcript::MarshalMessage(all[1]) +
      "],\"content_digest\":\"" + base::HexEncode(DigestOf(std::span(all).first(2))) +
      "\",\"writer_id\":\"" + lease::ProcessWriterId() +
      "\",\"reason\":\"snapshot\",\"created_at\":\"2023-11-14T22:13:20.12Z\"}\n";
  ASSERT_GE(text.size(), first.size());
  EXPECT_EQ(text.substr(0, first.size()), first);
  EXPECT_NE(text.find("\"revision\":2,\"base_revision\":1,\"message_index\":2,"), std::string::npos)
      << text;
  struct stat info {};
  ASSERT_EQ(::stat(Log().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReplaySessionEventLog(Log())->Messages, all);

  ASSERT_TRUE(CompactSessionEventLog(Path(), all, 2, "compact", DigestOf(all), Io()));
  base::Result<ReplayResult> compacted = ReplaySessionEventLog(Log());
  EXPECT_EQ(compacted->Records, 1);
  EXPECT_EQ(compacted->Messages, all);
  EXPECT_NE(testing::ReadFile(Log()).find("\"revision\":3,\"base_revision\":2,"),
            std::string::npos);

  EXPECT_EQ(ErrorOf(AppendSessionReplaceEvent("", all, 0, "snapshot", DigestOf(all))).Message(),
            "empty session event log path");
}

TEST_F(EventLogTest, LoadingPrefersAUsableLogAndFallsBackToTheCheckpoint) {
  const std::vector<Message> in_checkpoint = Turns(0, 2);
  const std::vector<Message> in_log = Turns(0, 4);
  struct Case {
    std::string Name;
    std::optional<std::string> Log;
    std::vector<Message> Want;
    bool FromLog;
    bool Damaged;
  } cases[] = {
      {"no log", std::nullopt, in_checkpoint, false, false},
      {"empty log", "", in_checkpoint, false, false},
      {"good log", ReplaceLine(in_log), in_log, true, false},
      {"damaged tail", ReplaceLine(in_log) + "{\"schema", in_log, true, true},
      {"usable log without a whole record", "{\"schema_version\":1,\"type\":\"replace\"",
       in_checkpoint, false, true},
      {"garbage first line", "garbage\n" + ReplaceLine(in_log), in_checkpoint, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir_.Path());
    ASSERT_TRUE(WriteSessionMessages(base::Background(), Path(), in_checkpoint));
    if (c.Log) WriteLog(*c.Log);
    TranscriptHasher hasher;
    base::Result<LoadedSessionMessages> loaded =
        LoadSessionMessagesWithLimits(Path(), kDefaultReplayLimits, &hasher);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(loaded->Messages, c.Want);
    EXPECT_EQ(loaded->FromEventLog, c.FromLog);
    EXPECT_EQ(loaded->Damaged, c.Damaged);
    base::Sha256Digest digest{};
    ASSERT_TRUE(hasher.Sum(digest));
    EXPECT_EQ(digest, DigestOf(c.Want)) << "the hasher follows the source that was read";
  }

  WriteLog("{\"schema_version\":2,\"type\":\"replace\"}\n");
  EXPECT_EQ(ErrorOf(LoadSessionMessagesWithLimits(Path(), kDefaultReplayLimits, nullptr)).Message(),
            "session event log for " + Path() + " uses schema 2; this build supports up to 1");
}

TEST_F(EventLogTest, ALogPastTheReplayLimitsLoadsTheCheckpointInstead) {
  const std::vector<Message> saved = Turns(0, 6);
  ASSERT_TRUE(WriteSessionMessages(base::Background(), Path(), saved));
  const std::string log = ReplaceLine(Turns(0, 3)) + AppendLine(3, Turns(3, 6));
  WriteLog(log);
  const ReplayLimits limits{.Messages = 5};
  TranscriptHasher hasher;
  base::Result<LoadedSessionMessages> loaded =
      LoadSessionMessagesWithLimits(Path(), limits, &hasher);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->Messages, saved);
  EXPECT_FALSE(loaded->FromEventLog);
  EXPECT_FALSE(loaded->Damaged) << "a damaged flag would make the next save cut the log";
  EXPECT_TRUE(loaded->BeyondReplayLimits);
  base::Sha256Digest digest{};
  ASSERT_TRUE(hasher.Sum(digest));
  EXPECT_EQ(digest, DigestOf(saved));
  EXPECT_EQ(testing::ReadFile(Log()), log) << "nothing on disk changes";

  fs::remove(Path());
  base::Result<LoadedSessionMessages> without =
      LoadSessionMessagesWithLimits(Path(), limits, nullptr);
  EXPECT_TRUE(base::Is(ErrorOf(without), kErrSessionReplayLimit))
      << "without a checkpoint the limit is the reason: " << ErrorOf(without).Message();
}

TEST_F(EventLogTest, RepairCutsATornTailAndKeepsItsBytes) {
  const std::string good = ReplaceLine(Turns(0, 2)) + AppendLine(2, Turns(2, 3));
  const std::string torn = "{\"schema_version\":1,\"type\":\"app";
  WriteLog(good + torn);
  ASSERT_TRUE(RepairSessionEventLogTail(Path(), Io()));
  EXPECT_EQ(testing::ReadFile(Log()), good) << "cut after the last brace, line feed restored";
  const std::string damaged = testing::ReadFile(lease::SessionEventDamagedPath(Path()));
  const std::string header =
      "{\"damaged_tail\":true,\"preserved_at\":\"2023-11-14T22:13:20Z\","
      "\"log_offset\":" +
      std::to_string(good.size() - 1) + ",\"bytes\":" + std::to_string(torn.size() + 1) + "}\n";
  EXPECT_EQ(damaged, header + "\n" + torn + "\n");

  ASSERT_TRUE(AppendSessionAppendEvent(Path(), 3, Turns(3, 4), 2, DigestOf(Turns(0, 4)), Io()));
  base::Result<ReplayResult> replay = ReplaySessionEventLog(Log());
  EXPECT_EQ(replay->Messages, Turns(0, 4));
  EXPECT_FALSE(replay->Damaged);
}

TEST_F(EventLogTest, RepairDoesNotTrustAnIndexThatOnlyMatchesTheSize) {
  // A tail torn or zeroed in place keeps the log's size, so an index written
  // before the damage still "matches"; records appended after the damage
  // would never be replayed.
  const std::vector<Message> all = Turns(0, 3);
  ASSERT_TRUE(AppendSessionReplaceEvent(Path(), std::span(all).first(2), 0, "snapshot",
                                        DigestOf(std::span(all).first(2)), Io()));
  ASSERT_TRUE(
      AppendSessionAppendEvent(Path(), 2, std::span(all).subspan(2), 1, DigestOf(all), Io()));
  ASSERT_TRUE(WriteSessionEventIndexContext(base::Background(), Path(), 3, 2, DigestOf(all), Io()));
  std::string text = testing::ReadFile(Log());
  const size_t second = text.find('\n') + 1;
  struct Case {
    std::string Name;
    std::string Log;
  } cases[] = {
      {"zero-filled", text.substr(0, second) + std::string(text.size() - second, '\0')},
      {"torn in place", text.substr(0, text.size() - 10) + std::string(9, ' ') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(c.Log.size(), text.size());
    WriteLog(c.Log);
    ASSERT_TRUE(RepairSessionEventLogTail(Path(), Io()));
    EXPECT_EQ(testing::ReadFile(Log()), text.substr(0, second));
    ASSERT_TRUE(
        AppendSessionAppendEvent(Path(), 2, std::span(all).subspan(2), 1, DigestOf(all), Io()));
    EXPECT_EQ(ReplaySessionEventLog(Log())->Messages, all) << "the appended record is reachable";
  }

  // An intact log with an index that describes it is left alone.
  ASSERT_TRUE(WriteSessionEventIndexContext(base::Background(), Path(), 3, 2, DigestOf(all), Io()));
  const std::string intact = testing::ReadFile(Log());
  ASSERT_TRUE(RepairSessionEventLogTail(Path(), Io()));
  EXPECT_EQ(testing::ReadFile(Log()), intact);
}

TEST_F(EventLogTest, RepairLeavesAnIntactLogTheIndexDoesNotVouchForAlone) {
  // The valid end of an intact log lies one byte short of its size, before
  // the final line feed; that byte is no damage.
  std::vector<Message> all = Turns(0, 3);
  all.back().Content = std::string((1 << 20) + 100, 'x');  // a last line the index cannot vouch for
  const std::string log =
      ReplaceLine(std::vector<Message>(all.begin(), all.end() - 1)) + AppendLine(2, {all.back()});
  struct Case {
    std::string Name;
    bool Index;
    int64_t IndexSize;  // 0: the log's own size
  } cases[] = {
      {"no index", false, 0},
      {"an index of another size", true, 7},
      {"an index whose last line is over the trusted span", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir_.Path());
    WriteLog(log);
    if (c.Index) {
      ASSERT_TRUE(
          WriteSessionEventIndexContext(base::Background(), Path(), 3, 2, DigestOf(all), Io()));
      if (c.IndexSize != 0) {
        std::string index = testing::ReadFile(lease::SessionEventIndexPath(Path()));
        const std::string size = "\"log_size\": " + std::to_string(log.size());
        ASSERT_NE(index.find(size), std::string::npos) << index;
        index.replace(index.find(size), size.size(),
                      "\"log_size\": " + std::to_string(c.IndexSize));
        dir_.WriteFile("sessions/s.event-index.json", index);
      }
    }
    ASSERT_TRUE(RepairSessionEventLogTail(Path(), Io()));
    EXPECT_EQ(testing::ReadFile(Log()), log);
    EXPECT_FALSE(fs::exists(lease::SessionEventDamagedPath(Path())));
    base::Result<ReplayResult> replay = ReplaySessionEventLog(Log());
    EXPECT_EQ(replay->Messages, all);
    EXPECT_FALSE(replay->Damaged);
  }
}

TEST_F(EventLogTest, RepairLeavesALogItCannotCheckAlone) {
  WriteLog(ReplaceLine(Turns(0, 2)) + "{\"schema_version\":2,\"type\":\"append\"}\n");
  EXPECT_FALSE(RepairSessionEventLogTail(Path(), Io()).has_value());
  EXPECT_FALSE(fs::exists(lease::SessionEventDamagedPath(Path())));

  // More records than a replay may read: neither cut nor refused, since
  // loading reads the checkpoint for such a log.
  fs::remove(Log());
  std::string big = ReplaceLine(Turns(0, 1));
  for (int i = 1; i < 100'001; ++i) big += "{\"schema_version\":1,\"type\":\"replace\"}\n";
  big += "{\"torn";
  WriteLog(big);
  ASSERT_TRUE(RepairSessionEventLogTail(Path(), Io()));
  EXPECT_EQ(fs::file_size(Log()), big.size());
}

TEST_F(EventLogTest, TheLogSizeIsZeroForAnythingThatIsNoLog) {
  EXPECT_EQ(lease::SessionEventLogSize(Path()), 0) << "missing";
  EXPECT_EQ(lease::SessionEventLogSize(""), 0) << "no path";
  fs::create_directories(Log());
  EXPECT_EQ(lease::SessionEventLogSize(Path()), 0) << "a folder";
  fs::remove(Log());
  const std::string log = ReplaceLine(Turns(0, 2));
  WriteLog(log);
  EXPECT_EQ(lease::SessionEventLogSize(Path()), static_cast<int64_t>(log.size()));
}

TEST_F(EventLogTest, ACancelledReadReturnsTheContextsErrorAndChangesNothing) {
  ASSERT_TRUE(WriteSessionMessages(base::Background(), Path(), Turns(0, 2)));
  const std::string log = ReplaceLine(Turns(0, 4)) + "{\"torn";
  WriteLog(log);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_EQ(ErrorOf(ReplaySessionEventLogWithContext(ctx, Log(), kDefaultReplayLimits, nullptr)),
            base::kErrCanceled);
  EXPECT_EQ(ErrorOf(LoadSessionMessagesWithContext(ctx, Path(), kDefaultReplayLimits, nullptr)),
            base::kErrCanceled);
  EXPECT_EQ(testing::ReadFile(Log()), log);
}

TEST_F(EventLogTest, TheEventIndexRecordsTheLogAndGoesWithIt) {
  const std::vector<Message> all = Turns(0, 2);
  ASSERT_TRUE(AppendSessionReplaceEvent(Path(), all, 0, "snapshot", DigestOf(all), Io()));
  ASSERT_TRUE(WriteSessionEventIndexContext(base::Background(), Path(), 2, 1, DigestOf(all), Io()));
  base::Result<std::optional<SessionEventIndex>> index = ReadSessionEventIndex(Path());
  ASSERT_TRUE(index.has_value() && index->has_value());
  EXPECT_EQ((*index)->LogSize, static_cast<int64_t>(fs::file_size(Log())));
  EXPECT_EQ((*index)->MessageCount, 2);
  EXPECT_EQ((*index)->Revision, 1);
  EXPECT_EQ((*index)->ContentDigest, base::HexEncode(DigestOf(all)));
  EXPECT_EQ((*index)->WriterId, lease::ProcessWriterId());
  EXPECT_EQ(testing::ReadFile(lease::SessionEventIndexPath(Path())).substr(0, 39),
            "{\n  \"schema_version\": 1,\n  \"log_size\": ");

  fs::remove(Log());
  ASSERT_TRUE(WriteSessionEventIndexContext(base::Background(), Path(), 2, 1, DigestOf(all), Io()));
  EXPECT_FALSE(fs::exists(lease::SessionEventIndexPath(Path()))) << "no log, no index";
  EXPECT_TRUE(base::Is(ErrorOf(ReadSessionEventIndex(Path())), base::kErrNotExist));

  dir_.WriteFile("sessions/s.event-index.json", "{\"schema_version\":2}");
  EXPECT_EQ(ErrorOf(ReadSessionEventIndex(Path())).Message(),
            "unsupported session event index schema 2");
}

}  // namespace
}  // namespace quillmar::session::eventlog
