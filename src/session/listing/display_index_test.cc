// The display index and the checkpoint as read model: the index's form and
// validation, how messages are classified, range reads by byte offset, the
// refresh after a save, and the in-place append with the proof it needs.
#include "session/listing/display_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "fileutil/file_ops.h"
#include "session/content_digest.h"
#include "session/eventlog/checkpoint.h"
#include "session/host_prompts.h"
#include "session/listing/display_read_model.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::listing {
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
  return DigestAndSizeSessionMessages(messages).value().Digest;
}

const base::FakeClock kClock(base::WallTime(std::chrono::seconds(1'700'000'000)));

TEST(DisplayIndexTest, AnEmptyTranscriptGivesAnEmptyValidIndex) {
  testing::TempDir dir;
  const std::string path = dir.Join("s.display-index.json");
  base::Result<SessionDisplayIndex> index =
      BuildSessionDisplayIndexContext(base::Background(), {}, 0, true, DigestOf({}), kClock);
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(WriteSessionDisplayIndexContext(base::Background(), path, *index));
  EXPECT_EQ(testing::ReadFile(path),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"revision\": 0,\n"
            "  \"revision_known\": true,\n"
            "  \"content_digest\": \"" +
                base::HexEncode(DigestOf({})) +
                "\",\n"
                "  \"transcript_size\": 0,\n"
                "  \"message_count\": 0,\n"
                "  \"authored_turns\": 0,\n"
                "  \"listing_preview_known\": true,\n"
                "  \"entries\": [],\n"
                "  \"updated_at\": \"2023-11-14T22:13:20Z\"\n"
                "}\n");
  base::Result<SessionDisplayIndex> loaded = LoadSessionDisplayIndex(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->MessageCount, 0);
  EXPECT_EQ(loaded->TranscriptSize, 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DisplayIndexTest, EntriesCarryLineRangesRolesAndFlags) {
  Message with_images = Msg("user", "look at this");
  with_images.Images = {"data:image/png;base64,AA"};
  Message calls = Msg("assistant", "");
  calls.ToolCalls = {{.Id = "c1", .Name = "read_file", .Arguments = "{}"}};
  Message result = Msg("tool", "file text");
  result.ToolCallId = "c1";
  Message local = Msg("assistant", "note");
  local.LocalOnly = true;
  Message host = Msg("user", "context");
  host.Origin = "host";
  Message pinned = Msg("user", "  <pinned_context_revision n=\"2\">...");
  pinned.Origin = "host";
  const std::string steer_text = std::string(kMidTurnSteerMarker) + "\nfocus on tests";
  Message host_steer = Msg("user", steer_text);
  host_steer.Origin = "host";
  const std::vector<Message> messages = {Msg("system", "prompt"),
                                         with_images,
                                         calls,
                                         result,
                                         local,
                                         Msg("user", "second"),
                                         Msg("user", steer_text),
                                         host,
                                         pinned,
                                         host_steer,
                                         Msg("user", "third"),
                                         Msg("assistant", "done")};
  struct Want {
    std::string Role;
    int64_t Turn;
    bool Starts, Images, ToolCalls, LocalOnly, ToolResult, Pinned, Synthetic, Steer;
  } want[] = {
      {"system", 0, false, false, false, false, false, false, false, false},
      {"user", 1, true, true, false, false, false, false, false, false},
      {"assistant", 1, false, false, true, false, false, false, false, false},
      {"tool", 1, false, false, false, false, true, false, false, false},
      {"assistant", 1, false, false, false, true, false, false, false, false},
      {"user", 2, true, false, false, false, false, false, false, false},
      {"user", 2, false, false, false, false, false, false, false, true},
      {"user", 2, false, false, false, false, false, false, true, false},
      {"user", 2, false, false, false, false, false, true, true, false},
      {"user", 2, false, false, false, false, false, false, true, false},
      {"user", 3, true, false, false, false, false, false, false, false},
      {"assistant", 3, false, false, false, false, false, false, false, false},
  };
  base::Result<SessionDisplayIndex> index =
      BuildSessionDisplayIndexContext(base::Background(), messages, 4, true, DigestOf(messages));
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->Entries.size(), messages.size());
  EXPECT_EQ(index->AuthoredTurns, 3);
  EXPECT_EQ(index->ListingPreview, "look at this");
  int64_t offset = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    const DisplayIndexEntry& e = index->Entries[i];
    EXPECT_EQ(e.Index, static_cast<int64_t>(i));
    EXPECT_EQ(e.Offset, offset);
    EXPECT_EQ(e.Length, static_cast<int64_t>(transcript::MarshalMessage(messages[i])->size()) + 1);
    offset += e.Length;
    EXPECT_EQ(e.Role, want[i].Role);
    EXPECT_EQ(e.AuthoredTurn, want[i].Turn);
    EXPECT_EQ(e.StartsTurn, want[i].Starts);
    EXPECT_EQ(e.HasImages, want[i].Images);
    EXPECT_EQ(e.HasToolCalls, want[i].ToolCalls);
    EXPECT_EQ(e.LocalOnly, want[i].LocalOnly);
    EXPECT_EQ(e.ToolResult, want[i].ToolResult);
    EXPECT_EQ(e.PinnedContextRevision, want[i].Pinned);
    EXPECT_EQ(e.Synthetic, want[i].Synthetic);
    EXPECT_EQ(e.Steer, want[i].Steer);
  }
  EXPECT_EQ(index->TranscriptSize, offset);

  // The ranges are the checkpoint's lines.
  testing::TempDir dir;
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), dir.Join("s.jsonl"), messages));
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(dir.Join("s.jsonl"))), offset);
}

TEST(DisplayIndexTest, ValidationRefusesIndexesThatDoNotAddUp) {
  testing::TempDir dir;
  const std::string path = dir.Join("s.display-index.json");
  auto entry = [](int index, int offset, int length) {
    return "{\"index\":" + std::to_string(index) + ",\"offset\":" + std::to_string(offset) +
           ",\"length\":" + std::to_string(length) + ",\"role\":\"user\",\"authored_turn\":0}";
  };
  auto file = [](int schema, int size, int count, const std::string& entries) {
    return "{\"schema_version\":" + std::to_string(schema) +
           ",\"revision\":1,\"revision_known\":true,\"content_digest\":\"\",\"transcript_size\":" +
           std::to_string(size) + ",\"message_count\":" + std::to_string(count) +
           ",\"authored_turns\":0,\"entries\":[" + entries +
           "],\"updated_at\":\"2023-11-14T22:13:20Z\"}";
  };
  struct Case {
    std::string Content;
    std::string Error;  // empty: valid
  } cases[] = {
      {file(1, 30, 2, entry(0, 0, 10) + "," + entry(1, 10, 20)), ""},
      {file(2, 0, 0, ""), "unsupported session display index schema 2"},
      {file(1, 10, 2, entry(0, 0, 10)),
       "session display index message_count 2 does not match 1 entries"},
      {file(1, 30, 2, entry(0, 0, 10) + "," + entry(2, 10, 20)),
       "session display index entry 1 has index 2"},
      {file(1, 30, 2, entry(0, 0, 10) + "," + entry(1, 11, 19)),
       "session display index entry 1 has invalid range 11+19"},
      {file(1, 30, 1, entry(0, 0, 0)), "session display index entry 0 has invalid range 0+0"},
      {file(1, 10, 1, entry(0, 0, 11)), "session display index entry 0 has invalid range 0+11"},
      {file(1, 31, 2, entry(0, 0, 10) + "," + entry(1, 10, 20)),
       "session display index covers 30 bytes, transcript_size is 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Content);
    dir.WriteFile("s.display-index.json", c.Content);
    EXPECT_EQ(ErrorOf(LoadSessionDisplayIndex(path)).Message(), c.Error);
  }
  dir.WriteFile("s.display-index.json", "{");
  EXPECT_EQ(
      ErrorOf(LoadSessionDisplayIndex(path)).Message().rfind("decode session display index: ", 0),
      0u);
  EXPECT_EQ(ErrorOf(LoadSessionDisplayIndex("")).Message(), "empty session display index path");
}

TEST(DisplayIndexTest, IndexesReadBackAlikeInEveryLayout) {
  testing::TempDir dir;
  const std::string path = dir.Join("s.display-index.json");
  Message calls = Msg("assistant", "<x> & \"y\"");
  calls.ToolCalls = {{.Id = "c1", .Name = "bash", .Arguments = "{}"}};
  const std::vector<Message> messages = {Msg("user", "first \xc3\xa9 prompt"), calls,
                                         Msg("tool", "out"), Msg("user", "second")};
  const base::FakeClock clock(base::WallTime(std::chrono::nanoseconds(1'700'000'000'123'456'789)));
  base::Result<SessionDisplayIndex> built = BuildSessionDisplayIndexContext(
      base::Background(), messages, 7, true, DigestOf(messages), clock);
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(WriteSessionDisplayIndexContext(base::Background(), path, *built));
  const std::string written = testing::ReadFile(path);
  base::Result<SessionDisplayIndex> loaded = LoadSessionDisplayIndex(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(*loaded, *built);

  // Other layouts of the same index: compact, keys in another order, keys
  // it does not know, nulls (which leave a member at its default).
  std::string compact = written;
  std::erase(compact, '\n');
  std::string reordered = written;
  const size_t updated = reordered.find(",\n  \"updated_at\"");
  reordered = "{\n" + reordered.substr(updated + 2, reordered.rfind('}') - updated - 2) + ",\n" +
              reordered.substr(2, updated - 2) + "}";
  std::string unknown = written;
  unknown.insert(2, "\"future\": {\"a\": [1, null]},");
  std::string nulled = written;
  nulled.insert(2, "\"listing_preview_known\": null,");
  nulled.erase(nulled.find("  \"listing_preview_known\": true,\n"),
               std::string_view("  \"listing_preview_known\": true,\n").size());
  SessionDisplayIndex without_flag = *built;
  without_flag.ListingPreviewKnown = false;
  struct Layout {
    std::string Name;
    std::string Text;
    SessionDisplayIndex Want;
  } layouts[] = {{"compact", compact, *built},
                 {"reordered", reordered, *built},
                 {"unknown keys", unknown, *built},
                 {"null member", nulled, without_flag}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.Name);
    dir.WriteFile("s.display-index.json", l.Text);
    base::Result<SessionDisplayIndex> read = LoadSessionDisplayIndex(path);
    ASSERT_TRUE(read.has_value()) << read.error().Message() << "\n" << l.Text;
    EXPECT_EQ(*read, l.Want);
  }
}

class DisplayReadModelTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }
  std::string IndexPath() const { return SessionDisplayIndexPath(Path()); }
  // A checkpoint and its index as a save leaves them.
  void Save(std::span<const Message> messages, int64_t revision) {
    ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), messages));
    ASSERT_TRUE(RefreshSessionDisplayIndex(Path(), messages, revision, -1, DigestOf(messages)));
  }
  void SetModTime(const std::string& path, int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  testing::TempDir dir_;
};

TEST_F(DisplayReadModelTest, RangesAreReadByByteOffset) {
  const std::vector<Message> messages = Turns(0, 6);
  Save(messages, 3);
  base::Result<DisplayMessageRange> range = LoadSessionDisplayMessageRange(Path(), 2, 5);
  ASSERT_TRUE(range.has_value()) << range.error().Message();
  EXPECT_EQ(range->Messages, Turns(2, 5));
  EXPECT_EQ(range->Index.Revision, 3);
  EXPECT_TRUE(LoadSessionDisplayMessageRange(Path(), 0, 0)->Messages.empty());

  const std::string text = testing::ReadFile(Path());
  fs::remove(Path());
  EXPECT_EQ(ErrorOf(LoadSessionDisplayMessageRange(Path(), 0, 7)).Message(),
            "invalid display message range [0,7)")
      << "refused before the checkpoint is opened";
  EXPECT_EQ(ErrorOf(LoadSessionDisplayMessageRange(Path(), 3, 2)).Message(),
            "invalid display message range [3,2)");
  dir_.WriteFile("sessions/s.jsonl", text + "{}\n");
  EXPECT_EQ(ErrorOf(LoadSessionDisplayMessageRange(Path(), 0, 1)).Message(),
            "display index transcript size changed");
  std::string torn = text;
  torn[torn.find('\n')] = ' ';
  dir_.WriteFile("sessions/s.jsonl", torn);
  EXPECT_EQ(ErrorOf(LoadSessionDisplayMessageRange(Path(), 0, 1)).Message(),
            "display message 0 is not newline terminated");
}

TEST_F(DisplayReadModelTest, RefreshExtendsAnIndexOfThePreviousSaveAndRebuildsOtherwise) {
  const std::vector<Message> all = Turns(0, 5);
  Save(std::span(all).first(3), 2);
  base::Result<SessionDisplayIndex> full =
      BuildSessionDisplayIndexContext(base::Background(), all, 3, true, DigestOf(all));
  ASSERT_TRUE(full.has_value());

  std::optional<SessionDisplayIndex> extended =
      ExtendSessionDisplayIndex(IndexPath(), all, 3, 3, DigestOf(all));
  ASSERT_TRUE(extended.has_value());
  EXPECT_EQ(extended->Entries, full->Entries);
  EXPECT_EQ(extended->TranscriptSize, full->TranscriptSize);
  EXPECT_EQ(extended->AuthoredTurns, full->AuthoredTurns);
  EXPECT_EQ(extended->ContentDigest, base::HexEncode(DigestOf(all)));
  EXPECT_EQ(extended->Revision, 3);

  EXPECT_FALSE(ExtendSessionDisplayIndex(IndexPath(), all, 4, 3, DigestOf(all)))
      << "a revision that does not follow";
  EXPECT_FALSE(ExtendSessionDisplayIndex(IndexPath(), all, 3, 2, DigestOf(all)))
      << "another previous count";

  // A refresh that cannot extend builds the index whole.
  ASSERT_TRUE(RefreshSessionDisplayIndex(Path(), all, 9, 3, DigestOf(all)));
  base::Result<SessionDisplayIndex> rebuilt = LoadSessionDisplayIndex(IndexPath());
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(rebuilt->Entries, full->Entries);
  EXPECT_EQ(rebuilt->Revision, 9);
}

// An extended index keeps the preview of the index it extends when that one
// found a prompt with prose, and looks among the new messages otherwise:
// either way the preview a whole build of the list finds.
TEST_F(DisplayReadModelTest, AnExtendedIndexHasThePreviewAWholeBuildFinds) {
  struct Case {
    const char* Name;
    std::vector<Message> Saved;
    std::vector<Message> Appended;
  };
  const Case cases[] = {
      {"prompt among the saved messages",
       {Msg("user", "fix the build"), Msg("assistant", "done")},
       {Msg("user", "now the tests")}},
      {"prompt only among the new ones",
       {Msg("system", "be brief"), Msg("assistant", "hello")},
       {Msg("assistant", "still here"), Msg("user", "fix the build")}},
      {"a saved prompt of blanks only",
       {Msg("user", "   "), Msg("assistant", "a")},
       {Msg("user", "@src/a.cc explain it")}},
      {"no prompt at all", {Msg("system", "s")}, {Msg("assistant", "a")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Message> all = c.Saved;
    all.insert(all.end(), c.Appended.begin(), c.Appended.end());
    Save(c.Saved, 2);
    base::Result<SessionDisplayIndex> full =
        BuildSessionDisplayIndexContext(base::Background(), all, 3, true, DigestOf(all));
    ASSERT_TRUE(full.has_value());
    std::optional<SessionDisplayIndex> extended = ExtendSessionDisplayIndex(
        IndexPath(), all, 3, static_cast<int64_t>(c.Saved.size()), DigestOf(all));
    ASSERT_TRUE(extended.has_value());
    EXPECT_EQ(extended->ListingPreview, full->ListingPreview);
    EXPECT_TRUE(extended->ListingPreviewKnown);
  }
}

TEST_F(DisplayReadModelTest, TheCheckpointGrowsInPlaceOnlyWhenTheIndexProvesWhatItHolds) {
  const std::vector<Message> all = Turns(0, 5);
  Save(std::span(all).first(3), 2);
  const std::string before = testing::ReadFile(Path());

  struct Refusal {
    std::string Name;
    int64_t Previous;
    int64_t BaseRevision;
  } refusals[] = {
      {"no previous messages", 0, 2}, {"another previous count", 2, 2}, {"another revision", 3, 1}};
  for (const Refusal& r : refusals) {
    base::Result<bool> appended =
        AppendSessionDisplayReadModel(Path(), all, r.Previous, r.BaseRevision);
    ASSERT_TRUE(appended.has_value()) << r.Name;
    EXPECT_FALSE(*appended) << r.Name;
    EXPECT_EQ(testing::ReadFile(Path()), before) << r.Name;
  }

  // An index older than the checkpoint describes another file.
  SetModTime(IndexPath(), 1'000);
  SetModTime(Path(), 2'000);
  EXPECT_FALSE(*AppendSessionDisplayReadModel(Path(), all, 3, 2));
  // File times are coarse: a save's checkpoint and index often share one.
  SetModTime(IndexPath(), 2'000);
  base::Result<bool> appended = AppendSessionDisplayReadModel(Path(), all, 3, 2);
  ASSERT_TRUE(appended.has_value()) << appended.error().Message();
  EXPECT_TRUE(*appended);
  EXPECT_EQ(*eventlog::LoadSessionMessagesFromJsonl(base::Background(), Path()), all);
  struct stat checkpoint {};
  struct stat index {};
  ASSERT_EQ(::stat(Path().c_str(), &checkpoint), 0);
  ASSERT_EQ(::stat(IndexPath().c_str(), &index), 0);
  EXPECT_GT(checkpoint.st_mtim.tv_sec, index.st_mtim.tv_sec);

  const std::vector<Message> more = Turns(0, 6);
  const std::string grown = testing::ReadFile(Path());
  EXPECT_FALSE(*AppendSessionDisplayReadModel(Path(), more, 5, 3))
      << "no second append before the index is refreshed";
  EXPECT_EQ(testing::ReadFile(Path()), grown);
  ASSERT_TRUE(RefreshSessionDisplayIndex(Path(), all, 3, 3, DigestOf(all)));
  EXPECT_TRUE(*AppendSessionDisplayReadModel(Path(), more, 5, 3));
  EXPECT_EQ(*eventlog::LoadSessionMessagesFromJsonl(base::Background(), Path()), more);
}

TEST_F(DisplayReadModelTest, ACheckpointOfTheSameSizeButOtherContentIsNotAppendedTo) {
  const std::vector<Message> all = Turns(0, 4);
  Save(std::span(all).first(3), 2);
  // Same length, other last message, written in the index's time tick.
  std::vector<Message> other = Turns(0, 3);
  other[2].Content = "MESSAGE 2";
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), other));
  SetModTime(IndexPath(), 3'000);
  SetModTime(Path(), 3'000);
  const std::string before = testing::ReadFile(Path());
  EXPECT_FALSE(*AppendSessionDisplayReadModel(Path(), all, 3, 2));
  EXPECT_EQ(testing::ReadFile(Path()), before);
}

TEST_F(DisplayReadModelTest, AFailedAppendLeavesTheCheckpointAtItsOldSize) {
  const std::vector<Message> all = Turns(0, 5);
  struct FailingSync : fileutil::ForwardingFileOps {
    int Fsync(int) override {
      errno = EIO;
      return -1;
    }
  } failing;
  Save(std::span(all).first(3), 2);
  const std::string before = testing::ReadFile(Path());
  base::Result<bool> appended = AppendSessionDisplayReadModel(Path(), all, 3, 2, failing);
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().Message().rfind("sync session display read model: fsync " + Path(), 0),
            0u)
      << appended.error().Message();
  EXPECT_EQ(testing::ReadFile(Path()), before);
}

}  // namespace
}  // namespace quillmar::session::listing
