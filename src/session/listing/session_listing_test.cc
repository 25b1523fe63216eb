// Listing the sessions of a folder: which files count as sessions, their
// order, what each row shows, and that a stale or unreadable projection
// never hides a session that has content.
#include "session/listing/session_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "session/content_digest.h"
#include "session/conversation_test_util.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/event_log.h"
#include "session/listing/cleanup_marker.h"
#include "session/listing/listing_projection.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::listing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::ErrorOf;
using ::testing::IsEmpty;
using testutil::Conversation;

constexpr int64_t kBase = 1'800'000'000;
const std::string kDigest(64, 'c');

base::WallTime At(int64_t seconds) { return base::WallTime(std::chrono::seconds(seconds)); }

class SessionListingTest : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.Join("sessions"); }
  std::string File(std::string_view name) const { return Dir() + "/" + std::string(name); }
  // A transcript (or any file) with content, last modified at seconds.
  std::string Put(std::string_view name, std::string_view content, int64_t seconds) {
    const std::string path = dir_.WriteFile("sessions/" + std::string(name), content);
    Touch(path, seconds);
    return path;
  }
  static void Touch(const std::string& path, int64_t seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(At(seconds)));
  }
  // Metadata with a fresh projection of turns at revision 3.
  void Meta(const std::string& path, eventlog::BranchMeta meta, int64_t turns,
            std::string preview) {
    meta.Revision = 3;
    meta.ContentDigest = kDigest;
    WriteListingProjection(meta, preview, turns);
    ASSERT_TRUE(writer_.SavePreserveUpdated(path, meta));
  }
  std::vector<std::string> Names(const std::vector<SessionOrderInfo>& order) const {
    std::vector<std::string> names;
    for (const SessionOrderInfo& info : order) names.push_back(fs::path(info.Path).filename());
    return names;
  }
  std::vector<std::string> Names(const std::vector<SessionInfo>& rows) const {
    std::vector<std::string> names;
    for (const SessionInfo& info : rows) names.push_back(fs::path(info.Path).filename());
    return names;
  }
  std::vector<SessionOrderInfo> Order(const RecoveryPreferenceResolver& resolver = nullptr) {
    base::Result<std::vector<SessionOrderInfo>> order =
        ListSessionOrderWithRecoveryPreferenceResolver(Dir(), resolver);
    EXPECT_TRUE(order.has_value()) << ErrorOf(order).Message();
    return order.value_or(std::vector<SessionOrderInfo>{});
  }
  std::vector<SessionInfo> ById(std::vector<std::string> ids) {
    base::Result<std::vector<SessionInfo>> rows =
        ListSessionsByIdWithRecoveryPreferenceResolver(Dir(), ids, nullptr);
    EXPECT_TRUE(rows.has_value()) << ErrorOf(rows).Message();
    return rows.value_or(std::vector<SessionInfo>{});
  }

  testing::TempDir dir_;
  base::FakeClock clock_;
  eventlog::BranchMetaWriter writer_{fileutil::DefaultFileOps(), clock_};
};

TEST_F(SessionListingTest, AMissingFolderListsAsEmpty) {
  base::Result<std::vector<SessionOrderInfo>> order =
      ListSessionOrderWithRecoveryPreferenceResolver(Dir(), nullptr);
  ASSERT_TRUE(order.has_value()) << ErrorOf(order).Message();
  EXPECT_THAT(*order, IsEmpty());
  EXPECT_THAT(ById({"a"}), IsEmpty());
}

TEST_F(SessionListingTest, AFolderThatCannotBeReadIsAnError) {
  const std::string file = dir_.WriteFile("not-a-folder", "x");
  base::Result<std::vector<SessionOrderInfo>> order =
      ListSessionOrderWithRecoveryPreferenceResolver(file, nullptr);
  EXPECT_EQ(base::ErrnoOf(ErrorOf(order)), ENOTDIR);
}

TEST_F(SessionListingTest, OnlyVisibleTranscriptFilesAreSessions) {
  struct Case {
    const char* Name;
    bool Listed;
  } cases[] = {
      {"plain.jsonl", true},        {"a.events.jsonl", false},   {"a.turns.jsonl", false},
      {"a.conflicts.jsonl", false}, {"a.guardian.jsonl", false}, {"a.jsonl.meta", false},
      {"notes.txt", false},         {"marked.jsonl", false},  // has a cleanup marker below
  };
  for (const Case& c : cases) Put(c.Name, "{}\n", kBase);
  fs::create_directories(File("folder.jsonl"));
  ASSERT_TRUE(MarkCleanupPending(File("marked.jsonl"), "delete"));

  std::vector<std::string> listed;
  for (const Case& c : cases) {
    if (c.Listed) listed.push_back(c.Name);
  }
  EXPECT_EQ(Names(Order()), listed);
  EXPECT_THAT(Names(ById({"marked", "folder", "plain"})), ElementsAre("plain.jsonl"));
}

TEST_F(SessionListingTest, SessionsOrderByLastActivityThenPath) {
  // Same activity: byte order of the path decides.
  Put("b.jsonl", "{}\n", kBase + 10);
  Put("a.jsonl", "{}\n", kBase + 10);
  // The metadata's update time wins over a later file time.
  const std::string touched = Put("touched.jsonl", "{}\n", kBase + 100);
  Meta(touched, eventlog::BranchMeta{.UpdatedAt = At(kBase + 5)}, 1, "hi");
  // Without metadata, a newer event log orders the session by its time.
  Put("logged.jsonl", "{}\n", kBase + 1);
  Put("logged.events.jsonl", "{}\n", kBase + 20);

  const std::vector<SessionOrderInfo> order = Order();
  EXPECT_THAT(Names(order), ElementsAre("logged.jsonl", "a.jsonl", "b.jsonl", "touched.jsonl"));
  EXPECT_EQ(order[0].LastActivityAt, At(kBase + 20));
  EXPECT_EQ(order[0].ModTime, order[0].LastActivityAt);
  EXPECT_EQ(order[0].CreatedAt, At(kBase + 1)) << "no metadata: the transcript's own time";
  EXPECT_EQ(order[3].LastActivityAt, At(kBase + 5));
}

TEST_F(SessionListingTest, RecordsCopyTheMetadata) {
  const std::string path = Put("meta.jsonl", "{}\n", kBase);
  Meta(path,
       eventlog::BranchMeta{.ParentId = "parent",
                            .CreatedAt = At(kBase - 50),
                            .UpdatedAt = At(kBase - 10),
                            .Scope = "project",
                            .WorkspaceRoot = "/w",
                            .TopicId = "t1",
                            .TopicTitle = "Topic",
                            .CustomTitle = "Custom",
                            .Recovered = true,
                            .RecoveryReason = "conflict",
                            .RecoveryDigest = kDigest},
       4, "first question");
  Put("bare.jsonl", "{}\n", kBase);
  Meta(File("scoped.jsonl"), eventlog::BranchMeta{.Scope = "Project"}, 1, "x");
  Put("scoped.jsonl", "{}\n", kBase);

  const std::vector<SessionOrderInfo> order = Order();
  ASSERT_THAT(Names(order), ElementsAre("bare.jsonl", "meta.jsonl", "scoped.jsonl"));
  const SessionOrderInfo& info = order[1];
  EXPECT_EQ(info.Path, path);
  EXPECT_EQ(info.CreatedAt, At(kBase - 50));
  EXPECT_EQ(info.LastActivityAt, At(kBase - 10));
  EXPECT_EQ(info.Scope, "project");
  EXPECT_EQ(info.WorkspaceRoot, "/w");
  EXPECT_EQ(info.TopicId, "t1");
  EXPECT_EQ(info.TopicTitle, "Topic");
  EXPECT_EQ(info.CustomTitle, "Custom");
  EXPECT_TRUE(info.Recovered);
  EXPECT_EQ(info.RecoveryReason, "conflict");
  EXPECT_EQ(info.ParentId, "parent");
  EXPECT_EQ(info.Turns, 4);
  EXPECT_EQ(info.Preview, "first question");
  EXPECT_EQ(info.Revision, 3);
  EXPECT_EQ(info.ListingRevision, 3);
  EXPECT_TRUE(info.ListingProjectionFresh());
  for (const SessionOrderInfo& other : {order[0], order[2]}) {
    EXPECT_EQ(other.Scope, "global") << other.Path << ": only exactly \"project\" is project";
  }
}

TEST_F(SessionListingTest, ARecoveryBranchFileWithoutMetadataNamesItsParent) {
  Put("20260101-chat-recovery-0123456789ABCDEF.jsonl", "{}\n", kBase);
  Put("plain.jsonl", "{}\n", kBase);
  const std::vector<SessionOrderInfo> order = Order();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_TRUE(order[0].Recovered);
  EXPECT_EQ(order[0].ParentId, "20260101-chat");
  EXPECT_FALSE(order[1].Recovered);
  EXPECT_EQ(order[1].ParentId, "");
}

TEST_F(SessionListingTest, TheResolverIsAskedOnlyAboutSessionsWithMetadata) {
  const std::string with_meta = Put("with.jsonl", "{}\n", kBase + 1);
  Meta(with_meta,
       eventlog::BranchMeta{.RecoveryPreferred = true, .RecoveryPreferredDigest = kDigest}, 1, "x");
  Put("without.jsonl", "{}\n", kBase);
  std::vector<std::string> asked;
  const std::vector<SessionOrderInfo> order =
      Order([&](std::string_view path, const eventlog::BranchMeta& meta) {
        asked.emplace_back(path);
        return meta.RecoveryPreferred;
      });
  EXPECT_THAT(asked, ElementsAre(with_meta));
  ASSERT_EQ(order.size(), 2u);
  EXPECT_TRUE(order[0].RecoveryPreferred);
  EXPECT_FALSE(order[1].RecoveryPreferred);
}

// The projection decides what a row shows; nothing with content disappears
// because its projection is stale or its metadata unreadable.
TEST_F(SessionListingTest, RowsFollowTheProjection) {
  const std::string fresh = Put("fresh.jsonl", "{}\n", kBase + 9);
  Meta(fresh, {}, 2, "fresh preview");
  const std::string empty_fresh = Put("zero.jsonl", "{}\n", kBase + 8);
  Meta(empty_fresh, {}, 0, "");
  const std::string stale = Put("stale.jsonl", "{}\n", kBase + 7);
  Meta(stale, {}, 5, "old preview");
  ASSERT_TRUE(writer_.Update(stale, false, [](eventlog::BranchMeta& meta) -> base::Result<void> {
    ++meta.Revision;  // a save reserved the next revision and never finished
    meta.SchemaVersion = 0;
    return {};
  }));
  Put("unindexed.jsonl", "{}\n", kBase + 6);
  Put("empty.jsonl", "", kBase + 5);
  Put("logonly.jsonl", "", kBase + 4);
  Put("logonly.events.jsonl", "{}\n", kBase + 4);
  const std::string damaged = Put("damaged.jsonl", "{}\n", kBase + 3);
  Put("damaged.jsonl.meta", "{not json", kBase + 3);

  const std::vector<SessionOrderInfo> order = Order();
  EXPECT_EQ(order.size(), 7u) << "every visible transcript has an ordering record";

  const std::vector<SessionInfo> rows = SessionInfosFromOrder(order);
  struct Expect {
    const char* Name;
    std::string Preview;
    int64_t Turns;
    bool CountsKnown;
  } expected[] = {
      {"fresh.jsonl", "fresh preview", 2, true},
      {"stale.jsonl", "old preview", 5, false},
      {"unindexed.jsonl", "History is being indexed — unindexed.jsonl", 0, false},
      {"logonly.jsonl", "History is being indexed — logonly.jsonl", 0, false},
      {"damaged.jsonl", "History is being indexed — damaged.jsonl", 0, false},
  };
  ASSERT_EQ(rows.size(), std::size(expected)) << ::testing::PrintToString(Names(rows));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Expect& e = expected[i];
    EXPECT_EQ(fs::path(rows[i].Path).filename(), e.Name);
    EXPECT_EQ(rows[i].Preview, e.Preview) << e.Name;
    EXPECT_EQ(rows[i].Turns, e.Turns) << e.Name;
    EXPECT_EQ(rows[i].CountsKnown, e.CountsKnown) << e.Name;
  }
  EXPECT_EQ(rows[4].Scope, "global");
  EXPECT_EQ(rows[4].LastActivityAt, At(kBase + 3)) << "unreadable metadata: file times";
}

TEST_F(SessionListingTest, ListingByIdIgnoresWhatCannotNameASessionAndSortsByActivity) {
  Meta(Put("old.jsonl", "{}\n", kBase), eventlog::BranchMeta{.UpdatedAt = At(kBase)}, 1, "old");
  Meta(Put("new.jsonl", "{}\n", kBase), eventlog::BranchMeta{.UpdatedAt = At(kBase + 60)}, 1,
       "new");
  Put("sub/inner.jsonl", "{}\n", kBase);
  EXPECT_THAT(Names(ById({"old", "", "  ", ".", "..", "sub/inner", "../sessions/old", " new ",
                          "new", "old", "missing"})),
              ElementsAre("new.jsonl", "old.jsonl"));
}

TEST_F(SessionListingTest, ListingByIdStopsAtAnErrorOtherThanMissing) {
  Put("ok.jsonl", "{}\n", kBase);
  const std::string long_id(300, 'x');  // longer than a file name may be
  base::Result<std::vector<SessionInfo>> rows = ListSessionsByIdWithRecoveryPreferenceResolver(
      Dir(), std::vector<std::string>{"ok", long_id}, nullptr);
  EXPECT_EQ(base::ErrnoOf(ErrorOf(rows)), ENAMETOOLONG);
}

TEST_F(SessionListingTest, TheCachedPreviewComesOnlyFromAFreshProjection) {
  const std::string fresh = Put("fresh.jsonl", "{}\n", kBase);
  Meta(fresh, {}, 2, "fresh preview");
  std::optional<SessionPreview> cached = SessionPreviewCached(fresh);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->Preview, "fresh preview");
  EXPECT_EQ(cached->Turns, 2);

  ASSERT_TRUE(writer_.Update(fresh, false, [](eventlog::BranchMeta& meta) -> base::Result<void> {
    meta.ContentDigest = std::string(64, 'd');
    return {};
  }));
  EXPECT_FALSE(SessionPreviewCached(fresh).has_value()) << "digest moved on";
  EXPECT_FALSE(SessionPreviewCached(Put("bare.jsonl", "{}\n", kBase)).has_value());
  EXPECT_FALSE(SessionPreviewCached("").has_value());
}

TEST_F(SessionListingTest, ArtifactsHaveContent) {
  struct Case {
    const char* Name;
    const char* Transcript;  // nullptr: missing
    const char* Log;         // nullptr: missing
    bool Content;
  } cases[] = {
      {"c1", "{}\n", nullptr, true}, {"c2", "", nullptr, false}, {"c3", "", "{}\n", true},
      {"c4", nullptr, "{}\n", true}, {"c5", nullptr, "", false}, {"c6", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    if (c.Transcript != nullptr) Put(std::string(c.Name) + ".jsonl", c.Transcript, kBase);
    if (c.Log != nullptr) Put(std::string(c.Name) + ".events.jsonl", c.Log, kBase);
    EXPECT_EQ(SessionArtifactsHaveContent(File(std::string(c.Name) + ".jsonl")), c.Content)
        << c.Name;
  }
  fs::create_directories(File("dir.jsonl"));
  EXPECT_FALSE(SessionArtifactsHaveContent(File("dir.jsonl"))) << "a folder is no transcript";
  EXPECT_FALSE(SessionArtifactsHaveContent("  "));
}

// ---- listings that read transcripts ----------------------------------------

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string DigestHex(const std::vector<Message>& list) {
  base::Result<std::string> digest = ContentDigestForMessages(list);
  EXPECT_TRUE(digest.has_value());
  return digest.value_or("");
}

TEST_F(SessionListingTest, TheDefaultResolverPrefersOnlyACleanSessionWithThatDigest) {
  const std::vector<Message> list = Conversation(2);
  const std::string path = File("branch.jsonl");
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), path, list));
  const std::string damaged = File("damaged.jsonl");
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), damaged, list));
  base::Result<DigestAndSize> sum = DigestAndSizeSessionMessages(list);
  ASSERT_TRUE(sum.has_value());
  ASSERT_TRUE(eventlog::AppendSessionReplaceEvent(damaged, list, 0, "snapshot", sum->Digest));
  { std::ofstream(File("damaged.events.jsonl"), std::ios::app) << "{\"type\":\"app"; }
  struct Case {
    const char* Name;
    std::string Path;
    bool Preferred;
    std::string Digest;
    bool Expected;
  } cases[] = {
      {"preferred with its digest", path, true, DigestHex(list), true},
      {"digest with white space", path, true, "  " + DigestHex(list) + "\n", true},
      {"not preferred", path, false, DigestHex(list), false},
      {"no digest", path, true, "   ", false},
      {"another digest", path, true, DigestHex(Conversation(1)), false},
      {"upper-case digest", path, true, Upper(DigestHex(list)), false},
      {"damaged event log", damaged, true, DigestHex(list), false},
      {"no transcript", File("missing.jsonl"), true, DigestHex(list), false},
  };
  for (const Case& c : cases) {
    const eventlog::BranchMeta meta{.RecoveryPreferred = c.Preferred,
                                    .RecoveryPreferredDigest = c.Digest};
    EXPECT_EQ(RecoveryPreferenceCurrent(c.Path, meta), c.Expected) << c.Name;
  }

  Meta(path,
       eventlog::BranchMeta{.RecoveryPreferred = true, .RecoveryPreferredDigest = DigestHex(list)},
       2, "question 0");
  base::Result<std::vector<SessionOrderInfo>> order =
      ListSessionOrderWithRecoveryPreferenceResolver(Dir(), nullptr);
  ASSERT_TRUE(order.has_value());
  ASSERT_EQ(order->size(), 2u);
  for (const SessionOrderInfo& info : *order) {
    EXPECT_EQ(info.RecoveryPreferred, info.Path == path) << info.Path;
  }
  base::Result<std::vector<SessionInfo>> rows = ListSessions(Dir());
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 2u);
}

TEST_F(SessionListingTest, APreviewIsReadFromTheStoredSession) {
  const std::string path = File("s.jsonl");
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), path, Conversation(3)));
  base::Result<SessionPreview> preview = LoadSessionPreview(path);
  ASSERT_TRUE(preview.has_value()) << ErrorOf(preview).Message();
  EXPECT_EQ(preview->Preview, "question 0");
  EXPECT_EQ(preview->Turns, 3);
  EXPECT_TRUE(base::Is(ErrorOf(LoadSessionPreview(File("missing.jsonl"))), base::kErrNotExist));
}

TEST_F(SessionListingTest, BranchesAreSessionsWithTurnsOldestFirst) {
  auto write = [&](const char* name, int turns, int64_t seconds) {
    ASSERT_TRUE(
        eventlog::WriteSessionMessages(base::Background(), File(name), Conversation(turns)));
    Touch(File(name), seconds);
  };
  write("a.jsonl", 2, kBase + 50);
  ASSERT_TRUE(writer_.SavePreserveUpdated(File("a.jsonl"),
                                          eventlog::BranchMeta{.CreatedAt = At(kBase + 20)}));
  write("b.jsonl", 1, kBase + 10);  // no metadata: dated by its file
  write("c.jsonl", 0, kBase);       // no authored turn
  write("f.jsonl", 1, kBase);
  ASSERT_TRUE(writer_.SavePreserveUpdated(File("f.jsonl"),
                                          eventlog::BranchMeta{.CreatedAt = At(kBase + 20)}));
  write("hidden.jsonl", 1, kBase);
  ASSERT_TRUE(MarkCleanupPending(File("hidden.jsonl"), "delete"));
  write("badmeta.jsonl", 1, kBase);
  Put("badmeta.jsonl.meta", "{not json", kBase);
  Put("broken.jsonl", "{not json\n", kBase);

  base::Result<std::vector<BranchInfo>> branches = ListBranches(Dir());
  ASSERT_TRUE(branches.has_value()) << ErrorOf(branches).Message();
  std::vector<std::string> names;
  for (const BranchInfo& branch : *branches) names.push_back(fs::path(branch.Path).filename());
  EXPECT_THAT(names, ElementsAre("b.jsonl", "a.jsonl", "f.jsonl"));
  ASSERT_EQ(branches->size(), 3u);
  const BranchInfo& b = (*branches)[0];
  EXPECT_EQ(b.Meta.Id, "b");
  EXPECT_EQ(b.Meta.CreatedAt, At(kBase + 10));
  EXPECT_EQ(b.Meta.UpdatedAt, At(kBase + 10));
  EXPECT_EQ(b.ModTime, At(kBase + 10));
  EXPECT_EQ(b.Turns, 1);
  EXPECT_EQ(b.Preview, "question 0");
  EXPECT_EQ((*branches)[1].Turns, 2);
  EXPECT_EQ((*branches)[1].ModTime, At(kBase + 50));

  base::Result<std::vector<BranchInfo>> none = ListBranches(dir_.Join("missing"));
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());
}

}  // namespace
}  // namespace quillmar::session::listing
