// Recovery branches: when one is written at all, where it goes (one file per
// session and original, another when a foreign file holds the name), what
// its files and metadata say, and how repeated recoveries behave.
#include "session/recovery/recovery_branch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "session/content_digest.h"
#include "session/conversation_test_util.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/session_load.h"
#include "session/lease/session_lease.h"
#include "session/lease/session_writer.h"
#include "session/lease/writer_id.h"
#include "session/listing/recovery_filename.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;
using testutil::Conversation;
using testutil::DigestHex;

class RecoveryBranchTest : public ::testing::Test {
 protected:
  std::string Original() const { return dir_.Join("a.jsonl"); }
  RecoveryBranchOptions Options(std::string reason = "snapshot conflict") const {
    return RecoveryBranchOptions{.OriginalPath = Original(),
                                 .Name = "",
                                 .Reason = std::move(reason),
                                 .Template = {},
                                 .Projections = nullptr};
  }
  static void WriteSession(const std::string& path, const std::vector<Message>& list) {
    ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), path, list));
  }
  // The transcripts in the folder, by file name.
  std::vector<std::string> Transcripts() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".jsonl") && !name.ends_with(".events.jsonl")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
};

TEST_F(RecoveryBranchTest, NothingIsWrittenWhenTheFileAlreadyHoldsTheSession) {
  struct Case {
    std::string Name;
    std::vector<Message> Disk;
    std::vector<Message> Memory;
    bool Force;
  };
  std::vector<Message> tools_only = {Message{.Role = "system", .Content = "prompt"},
                                     Message{.Role = "assistant", .Content = "hello"}};
  const std::vector<Case> cases = {
      {"no user turn", Conversation(0, "other"), tools_only, false},
      {"no user turn, forced", Conversation(0, "other"), tools_only, true},
      {"equal", Conversation(2), Conversation(2), false},
      {"longer on disk", Conversation(3), Conversation(2), false},
      {"only the system prompt differs", Conversation(2, "refreshed"), Conversation(2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    WriteSession(Original(), c.Disk);
    Session session(c.Memory);
    base::Result<RecoveryBranchInfo> info = c.Force ? SaveShutdownRecoveryBranch(session, Options())
                                                    : SaveRecoveryBranch(session, Options());
    ASSERT_FALSE(info.has_value());
    EXPECT_TRUE(base::Is(info.error(), kErrSessionRecoveryNotNeeded)) << info.error().Message();
    EXPECT_EQ(info.error().Message(), "session recovery not needed");
    EXPECT_EQ(Transcripts(), std::vector<std::string>{"a.jsonl"});
  }
}

TEST_F(RecoveryBranchTest, AConflictIsSavedAsABranchThatLoadsAndNamesItsParent) {
  std::vector<Message> elsewhere = Conversation(1);
  elsewhere[1].Content = "written elsewhere";
  WriteSession(Original(), elsewhere);
  const std::vector<Message> mine = Conversation(2);
  Session session(mine);
  base::Result<RecoveryBranchInfo> info = SaveRecoveryBranch(session, Options());
  ASSERT_TRUE(info.has_value()) << info.error().Message();

  EXPECT_EQ(info->Path, StableRecoverySessionPath(Original(), session.RecoveryLane()));
  EXPECT_EQ(listing::RecoveryFilenameParentId(info->Path), std::optional<std::string>("a"));
  EXPECT_FALSE(info->Existing);
  EXPECT_EQ(info->Digest, DigestHex(mine));
  EXPECT_EQ(info->Preview, "question 0");
  EXPECT_EQ(info->Turns, 2);

  base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(info->Path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ((*loaded)->Snapshot(), mine);
  base::Result<std::vector<Message>> checkpoint =
      eventlog::LoadSessionMessagesFromJsonl(base::Background(), info->Path);
  ASSERT_TRUE(checkpoint.has_value());
  EXPECT_EQ(*checkpoint, mine);
  // The original is left as it was.
  base::Result<std::vector<Message>> original =
      eventlog::LoadSessionMessagesFromJsonl(base::Background(), Original());
  ASSERT_TRUE(original.has_value());
  EXPECT_EQ(*original, elsewhere);

  base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(info->Path);
  ASSERT_TRUE(meta.has_value() && meta->has_value());
  const eventlog::BranchMeta& m = **meta;
  EXPECT_EQ(m.Id, eventlog::BranchId(info->Path));
  EXPECT_EQ(m.Name, "Recovered unsaved changes from stale runtime");
  EXPECT_EQ(m.ParentId, "a");
  EXPECT_EQ(m.ForkTurn, -1);
  EXPECT_EQ(m.ForkMessageIndex, 5);
  EXPECT_TRUE(m.Recovered);
  EXPECT_EQ(m.RecoveryReason, "snapshot conflict");
  EXPECT_EQ(m.RecoveryDigest, DigestHex(mine));
  EXPECT_EQ(m.RecoveryDepth, 1);
  EXPECT_EQ(m.Revision, 1);
  EXPECT_EQ(m.ContentDigest, DigestHex(mine));
  EXPECT_EQ(m.ListingRevision, 1);
  EXPECT_EQ(m.ListingContentDigest, DigestHex(mine));
  EXPECT_EQ(m.SchemaVersion, 2);
  EXPECT_EQ(m.Turns, 2);
  EXPECT_EQ(m.Preview, "question 0");

  // The session now counts as saved at the branch.
  std::optional<PersistedState> state = session.PersistedStateFor(info->Path);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->DigestHex, DigestHex(mine));
  EXPECT_EQ(state->Revision, 1);
  EXPECT_TRUE(session.SnapshotUpToDate(info->Path));
}

TEST_F(RecoveryBranchTest, RepeatedRecoveriesRefreshOneBranch) {
  WriteSession(Original(), Conversation(1, "x"));
  Session session(Conversation(2, "y"));
  base::Result<RecoveryBranchInfo> first = SaveRecoveryBranch(session, Options());
  ASSERT_TRUE(first.has_value()) << first.error().Message();

  base::Result<RecoveryBranchInfo> again = SaveRecoveryBranch(session, Options());
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->Path, first->Path);
  EXPECT_TRUE(again->Existing);
  EXPECT_EQ(again->Meta.Revision, first->Meta.Revision);
  EXPECT_EQ(again->Meta.WriterId, first->Meta.WriterId);

  session.Add(Message{.Role = "user", .Content = "one more"});
  base::Result<RecoveryBranchInfo> more = SaveRecoveryBranch(session, Options());
  ASSERT_TRUE(more.has_value()) << more.error().Message();
  EXPECT_EQ(more->Path, first->Path);
  EXPECT_FALSE(more->Existing);
  EXPECT_EQ(more->Meta.Revision, first->Meta.Revision + 1);
  base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(first->Path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)->Snapshot(), session.Snapshot());
  EXPECT_EQ(Transcripts().size(), 2u);
}

TEST_F(RecoveryBranchTest, AForeignFileAtTheLanePathMovesTheSessionToAnotherLane) {
  WriteSession(Original(), Conversation(1, "x"));
  Session session(Conversation(2, "y"));
  const std::string first_key = RecoveryGenerationKey(session);
  const std::string taken = StableRecoverySessionPath(Original(), first_key);
  const std::vector<Message> foreign = Conversation(3, "someone else");
  WriteSession(taken, foreign);

  base::Result<RecoveryBranchInfo> info = SaveRecoveryBranch(session, Options());
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_NE(info->Path, taken);
  EXPECT_NE(session.RecoveryLane(), first_key);
  EXPECT_EQ(info->Path, StableRecoverySessionPath(Original(), session.RecoveryLane()));
  base::Result<std::vector<Message>> untouched =
      eventlog::LoadSessionMessagesFromJsonl(base::Background(), taken);
  ASSERT_TRUE(untouched.has_value());
  EXPECT_EQ(*untouched, foreign);
}

TEST_F(RecoveryBranchTest, SessionsRecoveringOneOriginalAtOnceKeepTheirOwnCopies) {
  std::vector<Message> elsewhere = Conversation(1);
  elsewhere[1].Content = "written elsewhere";
  WriteSession(Original(), elsewhere);
  constexpr int kSessions = 4;
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < kSessions; ++i) {
    sessions.push_back(std::make_unique<Session>(Conversation(i + 1, "y")));
  }
  std::vector<base::Result<RecoveryBranchInfo>> results(kSessions);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kSessions; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 3; ++round) {
          results[i] = SaveRecoveryBranch(*sessions[i], Options());
          if (!results[i]) return;
        }
      });
    }
  }
  std::set<std::string> paths;
  for (int i = 0; i < kSessions; ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error().Message();
    paths.insert(results[i]->Path);
    base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(results[i]->Path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ((*loaded)->Snapshot(), sessions[i]->Snapshot()) << "a copy was overwritten";
  }
  EXPECT_EQ(paths.size(), static_cast<size_t>(kSessions));
  EXPECT_EQ(Transcripts().size(), static_cast<size_t>(kSessions) + 1);
}

TEST_F(RecoveryBranchTest, ForcedRecoveryWritesEvenWhenTheFileHoldsTheSession) {
  for (const auto& [reason, forced] : std::map<std::string, bool>{
           {"shutdown session file lock timeout", true}, {"session removed while open", true}}) {
    SCOPED_TRACE(reason);
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    WriteSession(Original(), Conversation(2));
    Session session(Conversation(2));
    base::Result<RecoveryBranchInfo> info =
        reason == "session removed while open"
            ? SaveConflictRecoveryBranch(session, Options(reason))
            : SaveShutdownRecoveryBranch(session, Options(reason));
    ASSERT_TRUE(info.has_value()) << info.error().Message();
    EXPECT_EQ(info->Meta.RecoveryReason, reason);
    EXPECT_TRUE(fs::exists(info->Path));
  }
  // Removed while open: there is no original at all.
  for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
  Session session(Conversation(1));
  base::Result<RecoveryBranchInfo> info =
      SaveConflictRecoveryBranch(session, Options("session removed while open"));
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(Transcripts().size(), 1u);
}

TEST_F(RecoveryBranchTest, LanePathsAreNamedFromTheRootAndAreStablePerKey) {
  const std::string a = dir_.Join("a.jsonl");
  const std::string one = StableRecoverySessionPath(a, "lane-1");
  EXPECT_EQ(one, StableRecoverySessionPath(a, "lane-1"));
  EXPECT_NE(one, StableRecoverySessionPath(a, "lane-2"));
  EXPECT_EQ(StableRecoverySessionPath(a, ""),
            StableRecoverySessionPath(a, lease::ProcessWriterId()));
  EXPECT_EQ(fs::path(one).parent_path(), dir_.Path());
  EXPECT_TRUE(listing::LooksLikeRecoveryFilename(one));
  // A branch recovered again in its own lane lands on itself; in another
  // lane the root, not the branch, names the new file.
  EXPECT_EQ(StableRecoverySessionPath(one, "lane-1"), one);
  EXPECT_EQ(StableRecoverySessionPath(one, "lane-2"), StableRecoverySessionPath(a, "lane-2"));

  // A session opened from its lane's branch recovers onto that file.
  WriteSession(one, Conversation(1, "x"));
  base::Result<std::unique_ptr<Session>> opened = eventlog::LoadSession(one);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  Session& session = **opened;
  session.Add(Message{.Role = "user", .Content = "more"});
  EXPECT_EQ(session.AdoptRecoveryLane("lane-1"), "lane-1");
  RecoveryBranchOptions options = Options();
  options.OriginalPath = one;
  base::Result<RecoveryBranchInfo> info = SaveShutdownRecoveryBranch(session, options);
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->Path, one);
  EXPECT_EQ(info->Meta.ParentId, "a");
}

TEST_F(RecoveryBranchTest, TheLaneKeyComesFromTheBoundWriterAndGeneration) {
  base::Result<std::shared_ptr<lease::SessionLease>> lease =
      lease::TryAcquireSessionLease(Original());
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  Session session(Conversation(1));
  std::shared_ptr<lease::SessionWriter> writer = (*lease)->Writer();
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->Bind(&session, 3));
  std::string expected = writer->WriterId();
  if (expected.empty()) expected = lease::ProcessWriterId();
  expected.push_back('\0');
  expected += "gen-3";
  EXPECT_EQ(RecoveryGenerationKey(session), expected);
  // Kept for the session's life, and rotated only from the key in use.
  session.RotateRecoveryLane("some other key", "fresh");
  EXPECT_EQ(RecoveryGenerationKey(session), expected);
  session.RotateRecoveryLane(expected, "fresh");
  EXPECT_EQ(RecoveryGenerationKey(session), "fresh");
  (*lease)->Release();

  Session unbound(Conversation(1));
  const std::string key = RecoveryGenerationKey(unbound);
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(RecoveryGenerationKey(unbound), key);
  EXPECT_NE(RecoveryGenerationKey(unbound), RecoveryGenerationKey(session));
}

// A compaction state kept in memory, with the prefix hash the message count.
class FakeProjections : public ContextProjectionStore {
 public:
  base::Result<std::optional<State>> Load(std::string_view path) override {
    auto it = States.find(std::string(path));
    if (it == States.end()) return std::optional<State>();
    return std::optional(it->second);
  }
  base::Result<void> Save(std::string_view path, const State& state) override {
    States[std::string(path)] = state;
    return {};
  }
  std::string CoveredPrefixHash(std::span<const Message> messages, int64_t count) override {
    return "h" + std::to_string(count) + ":" + messages[count - 1].Content;
  }
  std::string UpgradeCoveredPrefixHash(std::span<const Message>, const State& state) override {
    return state.CoveredPrefixHash;
  }
  std::map<std::string, State> States;
};

TEST_F(RecoveryBranchTest, OnlyAMatchingProjectionIsCopiedAndNeverOverAnExistingOne) {
  const std::vector<Message> list = Conversation(2);
  using State = ContextProjectionStore::State;
  const State valid{.ProjectionMessages = 2,
                    .CoveredCount = 3,
                    .CoveredPrefixHash = "h3:answer 0",
                    .Encoded = "{}"};
  struct Case {
    std::string Name;
    std::optional<State> Source;
    std::optional<State> Target;
    bool Copied;
  };
  State stale = valid;
  stale.CoveredPrefixHash = "h3:answer that changed";
  State empty_projection = valid;
  empty_projection.ProjectionMessages = 0;
  State too_long = valid;
  too_long.CoveredCount = 6;
  const std::vector<Case> cases = {
      {"valid", valid, std::nullopt, true},
      {"no source state", std::nullopt, std::nullopt, false},
      {"target has one", valid, stale, false},
      {"prefix changed", stale, std::nullopt, false},
      {"empty projection", empty_projection, std::nullopt, false},
      {"covers more than the transcript", too_long, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeProjections store;
    if (c.Source) store.States["src"] = *c.Source;
    if (c.Target) store.States["dst"] = *c.Target;
    base::Result<bool> copied = CopyValidContextProjection(store, "src", "dst", list);
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(*copied, c.Copied);
    if (c.Copied) EXPECT_EQ(store.States["dst"].CoveredPrefixHash, valid.CoveredPrefixHash);
    if (c.Target) EXPECT_EQ(store.States["dst"].CoveredPrefixHash, c.Target->CoveredPrefixHash);
  }

  // A recovery takes the original's state along.
  WriteSession(Original(), Conversation(1, "x"));
  Session session(list);
  FakeProjections store;
  store.States[Original()] = valid;
  RecoveryBranchOptions options = Options();
  options.Projections = &store;
  base::Result<RecoveryBranchInfo> info = SaveRecoveryBranch(session, options);
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(store.States.count(info->Path), 1u);
}

}  // namespace
}  // namespace quillmar::session::recovery
