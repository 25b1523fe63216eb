// The write decision against real session files: the checkpoint, the
// branch metadata and the event log's size on disk; the stored session is
// read back through the checkpoint, and the event index is what the last
// store recorded.
#include "session/save/snapshot_write_decision.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "session/content_digest.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/content_revision.h"
#include "session/eventlog/session_load.h"
#include "session/lease/session_lease.h"
#include "session/lease/session_write_authority.h"
#include "session/lease/session_writer.h"
#include "session/save/save.h"
#include "session/save/session_save.h"
#include "session/session.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::save {
namespace {

using testing::ErrorOf;

Message Msg(std::string_view role, std::string_view content) {
  Message message;
  message.Role = std::string(role);
  message.Content = std::string(content);
  return message;
}

base::Sha256Digest DigestOf(std::span<const Message> messages) {
  return DigestAndSizeSessionMessages(messages)->Digest;
}

class SnapshotWriteDecisionTest : public ::testing::Test {
 protected:
  SnapshotWriteDecisionTest() {
    sources_.LoadUnlocked =
        [this](std::string_view path) -> base::Result<std::unique_ptr<Session>> {
      ++loads_;
      base::Result<std::vector<Message>> stored =
          eventlog::LoadSessionMessagesFromJsonl(base::Background(), std::string(path));
      if (!stored) return base::Fail(std::move(stored).error());
      auto loaded = std::make_unique<Session>();
      if (loaded_normalized_) {
        loaded->Replace(*loaded_normalized_);
        loaded->NoteLoadedState(*std::move(stored), true, loaded_damaged_);
      } else {
        loaded->Replace(*std::move(stored));
        if (loaded_damaged_) loaded->NoteLoadedState({}, false, true);
      }
      return loaded;
    };
    sources_.ReadEventIndex = [this](std::string_view) -> base::Result<EventIndexState> {
      if (!index_) return base::Fail(base::OsErrorFrom("open", "index", ENOENT));
      return *index_;
    };
  }

  std::string Path() const { return dir_.Join("2026-01-01T00-00-00.5-chat.jsonl"); }
  std::string LogPath() const { return dir_.Join("2026-01-01T00-00-00.5-chat.events.jsonl"); }

  // Writes messages as the stored session at the next revision, the way a
  // save by any writer leaves the files. Returns the new revision.
  int64_t Store(const std::vector<Message>& messages) {
    EXPECT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), messages).has_value());
    eventlog::BranchMetaWriter meta;
    const int64_t revision =
        *eventlog::RecordSessionContentRevision(meta, Path(), 0, 0, DigestOf(messages));
    std::ofstream(LogPath(), std::ios::app) << "{\"record\":" << revision << "}\n";
    index_ = EventIndexState{.LogSize = static_cast<int64_t>(std::filesystem::file_size(LogPath())),
                             .Revision = revision,
                             .ContentDigest = base::HexEncode(DigestOf(messages))};
    return revision;
  }

  // Stores session's current list as its own save; the baseline it records
  // reaches the bound writer. With shared set the baseline keeps the
  // session's own list, as the save pipeline does, instead of a copy.
  void SaveOwn(Session& session, bool shared = false) {
    const SharedSnapshot snapshot = session.SharedSnapshotWithVersion();
    const std::vector<Message> messages = snapshot.Messages.ToVector();
    const int64_t revision = Store(messages);
    session.SetPersistedBaseline(
        BaselineUpdate{.Path = Path(),
                       .Version = session.TranscriptVersion(),
                       .Revision = revision,
                       .RevisionKnown = true,
                       .SaveVerified = true,
                       .Digest = DigestOf(messages),
                       .Messages = shared ? snapshot.Messages : SharedMessages(messages)});
  }

  // A session holding messages as loaded from the stored files.
  std::unique_ptr<Session> Opened() {
    std::unique_ptr<Session> session = *sources_.LoadUnlocked(Path());
    const std::vector<Message> messages = session->Snapshot();
    base::Result<eventlog::ContentRevision> meta = eventlog::SessionContentRevision(Path());
    session->SetPersistedBaseline(BaselineUpdate{.Path = Path(),
                                                 .Version = session->TranscriptVersion(),
                                                 .Revision = meta->Revision,
                                                 .RevisionKnown = true,
                                                 .Digest = DigestOf(messages),
                                                 .Messages = messages});
    return session;
  }

  // Binds session to a new authority of the test's lease.
  void Bind(Session& session) {
    if (!lease_) lease_ = *lease::TryAcquireSessionLease(Path());
    ASSERT_TRUE(lease_->Writer()->Bind(&session, ++generation_).has_value());
  }

  base::Result<SnapshotWriteDecision> Decide(const Session& session, bool rewrite = false) {
    snapshot_ = session.Snapshot();
    return ClassifySnapshotWrite(session, Path(),
                                 SnapshotToWrite{.Messages = snapshot_,
                                                 .Version = session.TranscriptVersion(),
                                                 .Digest = DigestOf(snapshot_),
                                                 .Rewrite = rewrite},
                                 sources_);
  }

  testing::TempDir dir_;
  SnapshotWriteSources sources_;
  std::optional<EventIndexState> index_;
  // What loading turns the stored list into, when it normalises it.
  std::optional<std::vector<Message>> loaded_normalized_;
  bool loaded_damaged_ = false;
  int loads_ = 0;
  std::shared_ptr<lease::SessionLease> lease_;
  uint64_t generation_ = 0;
  std::vector<Message> snapshot_;
};

const std::vector<Message> kBase = {Msg("system", "be brief"), Msg("user", "hi"),
                                    Msg("assistant", "hello")};

TEST_F(SnapshotWriteDecisionTest, TheBoundWritersOwnLastSaveIsTrustedWithoutReadingTheFile) {
  Session session;
  Bind(session);
  session.AddBatch(kBase);
  SaveOwn(session);
  session.Add(Msg("user", "more"));
  loads_ = 0;
  base::Result<SnapshotWriteDecision> decision = Decide(session);
  ASSERT_TRUE(decision.has_value()) << decision.error().Message();
  EXPECT_TRUE(decision->AppendOnly);
  EXPECT_EQ(decision->AppendFrom, 3);
  EXPECT_EQ(decision->BaseRevision, 1);
  EXPECT_EQ(loads_, 0) << "the fast path never reads the transcript";

  SaveOwn(session);
  EXPECT_TRUE(Decide(session)->Unchanged);
  EXPECT_EQ(Decide(session, /*rewrite=*/true)->BaseRevision, 2);
  session.SetLeadingSystemPrompt("be thorough");
  base::Result<SnapshotWriteDecision> refreshed = Decide(session);
  EXPECT_FALSE(refreshed->AppendOnly);
  EXPECT_FALSE(refreshed->Unchanged);
  EXPECT_EQ(loads_, 0);
}

// The baseline a save records shares the session's list; an edit of a
// message it holds must still read as an edit (a replacement), never as an
// append after the saved messages, or the edit would never reach the file.
TEST_F(SnapshotWriteDecisionTest, ABaselineSharingTheSessionsListDecidesAsACopyWould) {
  struct Case {
    const char* Name;
    std::function<void(Session&)> Change;
  };
  Message called = Msg("assistant", "calling");
  called.ToolCalls.push_back(transcript::ToolCall{.Id = "c1", .Name = "edit"});
  const Case cases[] = {
      {"append", [](Session& s) { s.Add(Msg("user", "more")); }},
      {"tool call preview, then an append",
       [](Session& s) {
         ASSERT_TRUE(s.UpdateToolCallPreview({.Id = "c1", .Diff = "+x"}));
         s.Add(Msg("user", "more"));
       }},
      {"receipt, then an append",
       [](Session& s) {
         s.AddDecisionReceipt({.Id = "r1", .Kind = "approval"});
         s.Add(Msg("user", "more"));
       }},
      {"system prompt, then an append",
       [](Session& s) {
         s.SetLeadingSystemPrompt("be thorough");
         s.Add(Msg("user", "more"));
       }},
      {"appends past the room the list had",
       [](Session& s) {
         for (int i = 0; i < 40; ++i) s.Add(Msg("user", std::to_string(i)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<base::Result<SnapshotWriteDecision>> decided[2];
    for (const bool shared : {false, true}) {
      std::filesystem::remove(LogPath());
      std::filesystem::remove(Path() + ".meta");
      Session session;
      Bind(session);
      session.AddBatch(kBase);
      session.Add(called);
      SaveOwn(session, shared);
      c.Change(session);
      decided[shared] = Decide(session);
    }
    const base::Result<SnapshotWriteDecision>& copy = *decided[0];
    const base::Result<SnapshotWriteDecision>& shared = *decided[1];
    ASSERT_TRUE(copy.has_value()) << copy.error().Message();
    ASSERT_TRUE(shared.has_value()) << shared.error().Message();
    EXPECT_EQ(shared->AppendOnly, copy->AppendOnly);
    EXPECT_EQ(shared->AppendFrom, copy->AppendFrom);
    EXPECT_EQ(shared->Unchanged, copy->Unchanged);
    EXPECT_EQ(shared->BaseRevision, copy->BaseRevision);
  }
}

TEST_F(SnapshotWriteDecisionTest, AnyDoubtAboutTheWritersRecordSendsTheDecisionToTheFile) {
  struct Case {
    const char* Name;
    std::function<void(Session&)> Spoil;
  };
  const Case cases[] = {
      {"no event index", [this](Session&) { index_.reset(); }},
      {"index of another size", [this](Session&) { index_->LogSize += 1; }},
      {"index of another revision", [this](Session&) { index_->Revision += 1; }},
      {"log grown", [this](Session&) { std::ofstream(LogPath(), std::ios::app) << "x"; }},
      {"metadata moved on",
       [this](Session&) {
         eventlog::BranchMetaWriter meta;
         ASSERT_TRUE(eventlog::RecordSessionContentRevision(meta, Path(), 0, 0, DigestOf(kBase)));
       }},
      {"no writer bound", [](Session& s) { s.ClearWriteAuthority(); }},
      {"authority superseded",
       [this](Session&) { ASSERT_TRUE(lease_->IssueWriteAuthority(99).has_value()); }},
      {"unsaved normalisation",
       [](Session& s) { s.NoteLoadedState({Msg("user", "raw")}, true, false); }},
      {"damaged log noted", [](Session& s) { s.NoteLoadedState({}, false, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(LogPath());
    std::filesystem::remove(Path() + ".meta");
    Session session;
    Bind(session);
    session.AddBatch(kBase);
    SaveOwn(session);
    session.Add(Msg("user", "more"));
    const std::vector<Message> before = session.Snapshot();
    const SnapshotToWrite snapshot{
        .Messages = before, .Version = session.TranscriptVersion(), .Digest = DigestOf(before)};
    ASSERT_TRUE(WriterTailDecision(session, Path(), snapshot, sources_, base::SystemClock()));
    c.Spoil(session);
    std::vector<Message> messages = session.Snapshot();
    EXPECT_FALSE(WriterTailDecision(session, Path(),
                                    SnapshotToWrite{.Messages = messages,
                                                    .Version = session.TranscriptVersion(),
                                                    .Digest = DigestOf(messages)},
                                    sources_, base::SystemClock()));
  }
}

TEST_F(SnapshotWriteDecisionTest, ASessionThatReadTheFileAppendsOrReplacesWhatItRead) {
  Store(kBase);
  std::unique_ptr<Session> session = Opened();
  base::Result<SnapshotWriteDecision> unchanged = Decide(*session);
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().Message();
  EXPECT_TRUE(unchanged->Unchanged);
  EXPECT_FALSE(unchanged->MetadataStale);
  EXPECT_EQ(unchanged->BaseRevision, 1);

  session->Add(Msg("user", "next"));
  base::Result<SnapshotWriteDecision> append = Decide(*session);
  EXPECT_TRUE(append->AppendOnly);
  EXPECT_EQ(append->AppendFrom, 3);

  // Only the leading system prompt changed: a replacement, not a conflict.
  std::unique_ptr<Session> refreshed = Opened();
  refreshed->SetLeadingSystemPrompt("be thorough");
  base::Result<SnapshotWriteDecision> replace = Decide(*refreshed);
  ASSERT_TRUE(replace.has_value()) << replace.error().Message();
  EXPECT_FALSE(replace->AppendOnly);
  EXPECT_FALSE(replace->Unchanged);
  EXPECT_EQ(replace->BaseRevision, 1);

  // Dropped its last message while the file still holds what it read.
  std::unique_ptr<Session> shorter = Opened();
  shorter->Replace({kBase[0], kBase[1]});
  base::Result<SnapshotWriteDecision> dropped = Decide(*shorter);
  ASSERT_TRUE(dropped.has_value()) << dropped.error().Message();
  EXPECT_FALSE(dropped->AppendOnly);
  EXPECT_FALSE(dropped->Unchanged);
}

TEST_F(SnapshotWriteDecisionTest, ContentSomebodyElseWroteIsAConflictOfItsKind) {
  Store(kBase);
  std::unique_ptr<Session> mine = Opened();
  std::unique_ptr<Session> dropping = Opened();
  // Another process appends after both read the file.
  std::vector<Message> theirs = kBase;
  theirs.push_back(Msg("user", "theirs"));
  Store(theirs);

  mine->Add(Msg("user", "mine"));
  base::Result<SnapshotWriteDecision> diverged = Decide(*mine);
  ASSERT_FALSE(diverged.has_value());
  const auto* conflict = base::As<SessionSnapshotConflictError>(diverged.error());
  ASSERT_NE(conflict, nullptr) << diverged.error().Message();
  EXPECT_TRUE(base::Is(diverged.error(), kErrSessionSnapshotConflict));
  EXPECT_EQ(conflict->Kind, "diverged");
  EXPECT_EQ(conflict->ExistingMessages, 4);
  EXPECT_EQ(conflict->SnapshotMessages, 4);
  EXPECT_EQ(conflict->BaseRevision, 1);
  EXPECT_EQ(conflict->DiskRevision, 2);

  dropping->Replace({kBase[0], kBase[1]});
  for (bool rewrite : {false, true}) {
    base::Result<SnapshotWriteDecision> stale = Decide(*dropping, rewrite);
    ASSERT_FALSE(stale.has_value());
    const auto* older = base::As<SessionSnapshotConflictError>(stale.error());
    ASSERT_NE(older, nullptr) << stale.error().Message();
    EXPECT_EQ(older->Kind, "stale_prefix") << "rewrite " << rewrite;
  }
}

TEST_F(SnapshotWriteDecisionTest, AnExtensionOfAFileThatLostWhatThisSessionSawIsAConflict) {
  // Another process dropped the last message this session read; the
  // session's snapshot still extends the shorter file, but appending to it
  // would bring the dropped message back behind that process's back.
  Store(kBase);
  std::unique_ptr<Session> mine = Opened();
  Store({kBase[0], kBase[1]});
  mine->Add(Msg("user", "next"));
  base::Result<SnapshotWriteDecision> decision = Decide(*mine);
  ASSERT_FALSE(decision.has_value()) << "appended from " << decision->AppendFrom;
  const auto* conflict = base::As<SessionSnapshotConflictError>(decision.error());
  ASSERT_NE(conflict, nullptr) << decision.error().Message();
  EXPECT_EQ(conflict->ExistingMessages, 2);
  EXPECT_EQ(conflict->SnapshotMessages, 4);
  EXPECT_EQ(conflict->BaseRevision, 1);
  EXPECT_EQ(conflict->DiskRevision, 2);

  // Content that still holds everything the session saw is extended.
  std::vector<Message> longer = kBase;
  longer.push_back(Msg("user", "next"));
  Store(longer);
  longer.push_back(Msg("assistant", "answer"));
  std::unique_ptr<Session> reader = Opened();
  Store(kBase);
  Store(std::vector<Message>(longer.begin(), longer.end() - 1));
  reader->Add(Msg("assistant", "answer"));
  base::Result<SnapshotWriteDecision> extended = Decide(*reader);
  ASSERT_TRUE(extended.has_value()) << extended.error().Message();
  EXPECT_TRUE(extended->AppendOnly);
  EXPECT_EQ(extended->AppendFrom, 4);
}

TEST_F(SnapshotWriteDecisionTest, TheConflictNamesItsNumbersInOrder) {
  SessionSnapshotConflictError conflict;
  conflict.Path = "/s/a.jsonl";
  conflict.Kind = "stale_prefix";
  conflict.ExistingMessages = 5;
  conflict.DiskRevision = 9;
  conflict.SnapshotMessages = 3;
  conflict.BaseRevision = 8;
  EXPECT_EQ(conflict.Message(),
            "session snapshot conflicts with newer transcript: /s/a.jsonl has 5 messages at "
            "revision 9; stale snapshot has 3 messages from revision 8");
  conflict.Kind = "diverged";
  EXPECT_EQ(conflict.Message(),
            "session snapshot conflicts with newer transcript: /s/a.jsonl diverged on disk (5 "
            "messages, revision 9) from snapshot (3 messages, revision 8)");
}

TEST_F(SnapshotWriteDecisionTest, AFileRemovedUnderAnOpenSessionIsNotWrittenAgainSilently) {
  Session fresh;
  fresh.AddBatch(kBase);
  base::Result<SnapshotWriteDecision> first = Decide(fresh);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->BaseRevision, 0);
  EXPECT_FALSE(first->Unchanged || first->AppendOnly || first->Repair || first->MetadataStale);

  Store(kBase);
  std::unique_ptr<Session> open = Opened();
  std::filesystem::remove(Path());
  std::filesystem::remove(Path() + ".meta");
  EXPECT_EQ(ErrorOf(Decide(*open)), kErrSessionRemovedWhileOpen);
  EXPECT_EQ(ErrorOf(Decide(*open)).Message(), "session was removed while still open");
}

TEST_F(SnapshotWriteDecisionTest, WhatLoadingFoundShapesTheWrite) {
  Store(kBase);
  // A damaged log: the loaded list is repaired by a replacement, never
  // extended by an append.
  loaded_damaged_ = true;
  std::unique_ptr<Session> session = Opened();
  session->Add(Msg("user", "next"));
  base::Result<SnapshotWriteDecision> repair = Decide(*session);
  ASSERT_TRUE(repair.has_value()) << repair.error().Message();
  EXPECT_TRUE(repair->Repair);
  EXPECT_FALSE(repair->AppendOnly);
  loaded_damaged_ = false;

  // Metadata that records another digest than the unchanged content.
  {
    eventlog::BranchMetaWriter meta;
    ASSERT_TRUE(meta.Update(Path(), false,
                            [](eventlog::BranchMeta& m) -> base::Result<void> {
                              m.ContentDigest = std::string(64, 'a');
                              return {};
                            })
                    .has_value());
  }
  std::unique_ptr<Session> same = Opened();
  base::Result<SnapshotWriteDecision> stale_meta = Decide(*same);
  ASSERT_TRUE(stale_meta.has_value()) << stale_meta.error().Message();
  EXPECT_TRUE(stale_meta->Unchanged);
  EXPECT_TRUE(stale_meta->MetadataStale);
}

TEST_F(SnapshotWriteDecisionTest, ASnapshotOfTheListAsStoredBeforeNormalisationExtendsIt) {
  // The file holds the raw list; loading normalised it into another. A
  // snapshot that extends the raw list continues from it as an append.
  const std::vector<Message> raw = {Msg("user", "stored form"), Msg("assistant", "ok")};
  Store(raw);
  loaded_normalized_ = {Msg("user", "normalised form"), Msg("assistant", "ok")};
  Session session;
  session.AddBatch(raw);
  session.Add(Msg("user", "next"));
  base::Result<SnapshotWriteDecision> decision = Decide(session);
  ASSERT_TRUE(decision.has_value()) << decision.error().Message();
  EXPECT_TRUE(decision->AppendOnly);
  EXPECT_EQ(decision->AppendFrom, 2);
}

TEST_F(SnapshotWriteDecisionTest, ASessionWhoseAuthorityLapsedGetsItsAuthorityErrorNotAConflict) {
  Store(kBase);
  std::unique_ptr<Session> session = Opened();
  Bind(*session);
  std::vector<Message> theirs = kBase;
  theirs.push_back(Msg("user", "theirs"));
  Store(theirs);
  session->Add(Msg("user", "mine"));
  ASSERT_TRUE(base::Is(ErrorOf(Decide(*session)), kErrSessionSnapshotConflict));
  lease_->Release();
  EXPECT_EQ(ErrorOf(Decide(*session)), kErrSessionWriteAuthorityStale);
}

// Through the store's own save and sources: the writer's record of a real
// save must match what the event log, its index and the metadata show, or
// the fast path never answers and every save reads the session back.
TEST(StoreWriteDecisionTest, AWritersOwnSaveIsTrustedAndAnotherWritersIsNot) {
  testing::TempDir dir;
  const std::string path = dir.Join("sessions/2026-01-01T00-00-00.5-chat.jsonl");
  std::shared_ptr<lease::SessionWriter> writer = *lease::AcquireSessionWriter(path);
  Session session;
  ASSERT_TRUE(writer->Bind(&session, 1).has_value());
  session.AddBatch(kBase);
  ASSERT_TRUE(Save(session, path).has_value());
  for (int round = 0; round < 2; ++round) {
    session.Add(Msg("user", "round " + std::to_string(round)));
    const std::vector<Message> snapshot = session.Snapshot();
    std::optional<SnapshotWriteDecision> fast =
        WriterTailDecision(session, path,
                           SnapshotToWrite{.Messages = snapshot,
                                           .Version = session.TranscriptVersion(),
                                           .Digest = DigestOf(snapshot)},
                           StoreSnapshotWriteSources(), base::SystemClock());
    ASSERT_TRUE(fast.has_value()) << "round " << round;
    EXPECT_TRUE(fast->AppendOnly);
    EXPECT_EQ(fast->AppendFrom, static_cast<int64_t>(snapshot.size()) - 1);
    ASSERT_TRUE(Save(session, path).has_value());
  }

  // A session of this process without authority writes behind the writer's
  // back: its record no longer holds, and the stored file decides.
  std::unique_ptr<Session> other = *eventlog::LoadSession(path);
  other->Add(Msg("user", "from elsewhere"));
  ASSERT_TRUE(Save(*other, path).has_value());
  session.Add(Msg("user", "mine"));
  const std::vector<Message> snapshot = session.Snapshot();
  const SnapshotToWrite mine{
      .Messages = snapshot, .Version = session.TranscriptVersion(), .Digest = DigestOf(snapshot)};
  EXPECT_FALSE(
      WriterTailDecision(session, path, mine, StoreSnapshotWriteSources(), base::SystemClock())
          .has_value());
  base::Result<SnapshotWriteDecision> decided =
      ClassifySnapshotWrite(session, path, mine, StoreSnapshotWriteSources());
  ASSERT_FALSE(decided.has_value());
  EXPECT_TRUE(base::Is(decided.error(), kErrSessionSnapshotConflict)) << decided.error().Message();
}

}  // namespace
}  // namespace quillmar::session::save
