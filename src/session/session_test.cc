// The in-memory transcript: what each operation does to the list and to the
// two change counters, snapshots that never change under later edits, and
// the baseline that answers "unsaved changes".
#include "session/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "session/content_digest.h"
#include "session/host_prompts.h"
#include "testing/temp_dir.h"

namespace quillmar::session {
namespace {

Message Msg(std::string role, std::string content) {
  Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  return m;
}

Message AssistantWithCall(std::string id, std::string diff = "") {
  Message m = Msg("assistant", "");
  transcript::ToolCall call;
  call.Id = std::move(id);
  call.Name = "edit";
  call.Arguments = "{}";
  call.Diff = std::move(diff);
  m.ToolCalls.push_back(call);
  return m;
}

Message PendingReadiness() {
  Message m = Msg("tool", "");
  m.LocalOnly = true;
  m.FinalReadinessRecovery = transcript::FinalReadinessRecovery{.Pending = true, .Missing = {"x"}};
  return m;
}

TEST(SessionTest, CountersMoveAsEachOperationPromises) {
  struct Case {
    const char* Name;
    std::vector<Message> Start;
    std::function<bool(Session&)> Run;  // the operation's own result
    bool Result;
    uint64_t VersionStep;
    int64_t RewriteStep;
  };
  const transcript::DecisionReceipt receipt{.Id = "r1", .Kind = "approval", .Outcome = "allowed"};
  transcript::ToolCall preview{.Id = "c1", .Diff = "+x", .Added = 1};
  transcript::ToolCall resolution{.Id = "c1", .ResolvedName = "write", .ResolvedReadOnly = false};
  const Case cases[] = {
      {"add",
       {},
       [](Session& s) {
         s.Add(Msg("user", "u"));
         return true;
       },
       true,
       1,
       0},
      {"empty batch",
       {},
       [](Session& s) {
         s.AddBatch({});
         return true;
       },
       true,
       0,
       0},
      {"same system prompt",
       {Msg("system", "p")},
       [](Session& s) { return s.SetLeadingSystemPrompt("p"); },
       false,
       0,
       0},
      {"empty prompt, no system message",
       {Msg("user", "u")},
       [](Session& s) { return s.SetLeadingSystemPrompt(""); },
       false,
       0,
       0},
      {"empty prompt empties the system message",
       {Msg("system", "p")},
       [](Session& s) { return s.SetLeadingSystemPrompt("") && s.Snapshot()[0].Content.empty(); },
       true,
       1,
       1},
      {"inserted system prompt",
       {Msg("user", "u")},
       [](Session& s) { return s.SetLeadingSystemPrompt("p") && s.Snapshot()[0].Role == "system"; },
       true,
       1,
       1},
      {"receipt on the turn's assistant message",
       {Msg("user", "u"), Msg("assistant", "a")},
       [&](Session& s) {
         s.AddDecisionReceipt(receipt);
         return s.Snapshot()[1].DecisionReceipts.size() == 1;
       },
       true,
       1,
       1},
      {"receipt in a turn with only local-only assistant messages is appended",
       {Msg("user", "u"), Message{.Role = "assistant", .LocalOnly = true}},
       [&](Session& s) {
         s.AddDecisionReceipt(receipt);
         std::vector<Message> list = s.Snapshot();
         return list.size() == 3 && list[2].Role == "tool" && list[2].LocalOnly &&
                list[2].ToolCallId == "__quillmar_local_only__" &&
                list[2].Name == "__quillmar_local_only__" && list[2].DecisionReceipt == receipt;
       },
       true,
       1,
       0},
      {"receipt never reaches an earlier turn",
       {Msg("assistant", "old"), Msg("user", "u")},
       [&](Session& s) {
         s.AddDecisionReceipt(receipt);
         return s.Snapshot()[0].DecisionReceipts.empty() && s.Len() == 3;
       },
       true,
       1,
       0},
      {"preview found in an older assistant message",
       {AssistantWithCall("c1"), Msg("user", "u"), AssistantWithCall("c2")},
       [&](Session& s) {
         return s.UpdateToolCallPreview(preview) && s.Snapshot()[0].ToolCalls[0].Diff == "+x";
       },
       true,
       1,
       1},
      {"preview of an unknown call",
       {AssistantWithCall("c2")},
       [&](Session& s) { return s.UpdateToolCallPreview(preview); },
       false,
       0,
       0},
      {"resolution",
       {AssistantWithCall("c1")},
       [&](Session& s) {
         return s.UpdateToolCallResolution(resolution) &&
                s.Snapshot()[0].ToolCalls[0].ResolvedReadOnly == false &&
                s.Snapshot()[0].ToolCalls[0].ResolvedName == "write";
       },
       true,
       1,
       1},
      {"resolution without a read-only verdict",
       {AssistantWithCall("c1")},
       [](Session& s) { return s.UpdateToolCallResolution({.Id = "c1", .ResolvedName = "x"}); },
       false,
       0,
       0},
      {"readiness consumed once",
       {Msg("user", "u"), PendingReadiness()},
       [](Session& s) {
         return s.ConsumeFinalReadinessRecovery() && !s.ConsumeFinalReadinessRecovery();
       },
       true,
       1,
       1},
      {"readiness of an earlier turn is out of reach",
       {PendingReadiness(), Msg("user", "u")},
       [](Session& s) { return s.ConsumeFinalReadinessRecovery(); },
       false,
       0,
       0},
      {"replace",
       {},
       [](Session& s) {
         s.Replace({Msg("user", "u")});
         return true;
       },
       true,
       1,
       0},
      {"rewrite",
       {},
       [](Session& s) {
         s.Rewrite({}, "r");
         return true;
       },
       true,
       1,
       1},
      {"local metadata",
       {},
       [](Session& s) {
         s.ReplaceLocalMetadata({});
         return true;
       },
       true,
       1,
       1},
      {"increment rewrite",
       {},
       [](Session& s) {
         s.IncrementRewrite();
         return true;
       },
       true,
       1,
       1},
      {"note reason",
       {},
       [](Session& s) {
         s.NoteContentRewrite("x");
         return true;
       },
       true,
       0,
       0},
  };
  for (const Case& c : cases) {
    Session session;
    session.Replace(c.Start);
    const uint64_t version = session.TranscriptVersion();
    const int64_t rewrite = session.RewriteVersion();
    EXPECT_EQ(c.Run(session), c.Result) << c.Name;
    EXPECT_EQ(session.TranscriptVersion() - version, c.VersionStep) << c.Name;
    EXPECT_EQ(session.RewriteVersion() - rewrite, c.RewriteStep) << c.Name;
  }
}

// Every kind of change to a list, each from a list it applies to.
struct EditCase {
  const char* Name;
  std::vector<Message> Start;
  std::function<void(Session&)> Edit;
};

std::vector<EditCase> EveryEdit() {
  Message recovery = Msg("assistant", "a");
  recovery.ProtocolRecovery = R"({"id":"p1","state":"pending"})";
  const transcript::DecisionReceipt receipt{.Id = "r1", .Kind = "approval", .Outcome = "allowed"};
  const transcript::ToolCall preview{.Id = "c1", .Diff = "+x", .Added = 1};
  const transcript::ToolCall resolution{
      .Id = "c1", .ResolvedName = "write", .ResolvedReadOnly = false};
  return {
      {"append only", {Msg("user", "u")}, [](Session&) {}},
      {"system prompt changed",
       {Msg("system", "p"), Msg("user", "u")},
       [](Session& s) { s.SetLeadingSystemPrompt("q"); }},
      {"system prompt inserted",
       {Msg("user", "u")},
       [](Session& s) { s.SetLeadingSystemPrompt("q"); }},
      {"receipt on an assistant message",
       {Msg("user", "u"), Msg("assistant", "a")},
       [=](Session& s) { s.AddDecisionReceipt(receipt); }},
      {"receipt carrier appended",
       {Msg("user", "u")},
       [=](Session& s) { s.AddDecisionReceipt(receipt); }},
      {"tool call preview",
       {AssistantWithCall("c1"), Msg("tool", "r")},
       [=](Session& s) { s.UpdateToolCallPreview(preview); }},
      {"tool call resolution",
       {AssistantWithCall("c1"), Msg("tool", "r")},
       [=](Session& s) { s.UpdateToolCallResolution(resolution); }},
      {"final readiness consumed",
       {Msg("user", "u"), PendingReadiness()},
       [](Session& s) { s.ConsumeFinalReadinessRecovery(); }},
      {"protocol recovery expired by a prompt",
       {recovery},
       [](Session& s) { s.Add(Msg("user", "next task")); }},
      {"replaced by a list as long",
       {Msg("user", "u"), Msg("assistant", "a")},
       [](Session& s) {
         s.Replace({Msg("user", "v"), Msg("assistant", "b")});
       }},
      {"replaced by a shorter list",
       {Msg("user", "u"), Msg("assistant", "a")},
       [](Session& s) { s.Replace({Msg("user", "u")}); }},
      {"rewritten",
       {Msg("user", "u"), Msg("assistant", "a")},
       [](Session& s) {
         s.Rewrite({Msg("user", "w"), Msg("assistant", "a")}, "r");
       }},
      {"local metadata replaced",
       {Msg("user", "u"), Msg("assistant", "a")},
       [](Session& s) {
         s.ReplaceLocalMetadata({Msg("user", "u"), Msg("assistant", "c")});
       }},
      {"appends past the room the list had",
       {Msg("user", "u")},
       [](Session& s) {
         for (int i = 0; i < 40; ++i) s.Add(Msg("assistant", std::to_string(i)));
       }},
      {"edit of a message appended since",
       {Msg("user", "u")},
       [=](Session& s) {
         s.Add(AssistantWithCall("c1"));
         s.UpdateToolCallPreview(preview);
       }},
  };
}

// A save keeps the running digest of the list it wrote so that the next one
// hashes only what was appended since; an edit anywhere else must make the
// session drop it, or the next save would store a digest of content that no
// longer exists.
TEST(SessionTest, TheKeptDigestFollowsEveryEdit) {
  const std::vector<EditCase> cases = EveryEdit();
  for (const EditCase& c : cases) {
    Session session;
    session.Replace(c.Start);
    const VersionedSnapshot kept = session.SnapshotWithVersion();
    DigestPrefix prefix;
    ASSERT_TRUE(DigestAndSizeFromPrefix({}, kept.Messages, &prefix).has_value()) << c.Name;
    session.KeepContentDigestPrefix(kept.EditEpoch, prefix);
    c.Edit(session);
    session.Add(Msg("assistant", "appended after the edit"));
    base::Result<std::string> digest = session.ContentDigest();
    ASSERT_TRUE(digest.has_value()) << c.Name;
    EXPECT_EQ(*digest, *ContentDigestForMessages(session.Snapshot())) << c.Name;

    // A prefix kept before the edit and offered only now is refused too.
    session.KeepContentDigestPrefix(kept.EditEpoch, prefix);
    EXPECT_EQ(*session.ContentDigest(), *ContentDigestForMessages(session.Snapshot())) << c.Name;
  }
}

// A save writes from the session's own list and keeps it as the saved
// baseline without copying it: whatever the session does to the list
// afterwards, the save and the baseline keep exactly what they were handed,
// and the session ends up as if nobody had held its list.
TEST(SessionTest, SharedListsKeepWhatTheyWereHandedThroughEveryEdit) {
  for (const EditCase& c : EveryEdit()) {
    SCOPED_TRACE(c.Name);
    Session session;
    session.Replace(c.Start);
    const SharedSnapshot saved = session.SharedSnapshotWithVersion();
    session.SetPersistedBaseline(
        {.Path = "/tmp/shared.jsonl", .Version = saved.Version, .Messages = saved.Messages});
    Session unshared;
    unshared.Replace(c.Start);

    c.Edit(session);
    c.Edit(unshared);
    session.Add(Msg("assistant", "appended after the edit"));
    unshared.Add(Msg("assistant", "appended after the edit"));
    EXPECT_EQ(saved.Messages.ToVector(), c.Start);
    EXPECT_EQ(session.PersistedMessages(), c.Start);
    EXPECT_EQ(session.Snapshot(), unshared.Snapshot());
  }
}

// Saves run on other threads than the turn loop: a list handed to one must
// not change while the session appends, edits and moves its baseline on.
TEST(SessionTest, SharedListsStayIntactWhileTheSessionChangesOnAnotherThread) {
  Session session;
  session.Replace({Msg("system", "s")});
  std::atomic<bool> done{false};
  std::thread turns([&] {
    for (int i = 0; i < 300; ++i) {
      session.Add(AssistantWithCall("c" + std::to_string(i)));
      session.UpdateToolCallPreview({.Id = "c" + std::to_string(i / 2), .Diff = std::to_string(i)});
      if (i % 50 == 0) session.SetLeadingSystemPrompt("s" + std::to_string(i));
    }
    done = true;
  });
  int saves = 0;
  while (!done) {
    const SharedSnapshot seen = session.SharedSnapshotWithVersion();
    const std::vector<Message> copy = seen.Messages.ToVector();
    session.SetPersistedBaseline(
        {.Path = "/tmp/shared.jsonl", .Version = seen.Version, .Messages = seen.Messages});
    EXPECT_EQ(*ContentDigestForMessages(seen.Messages), *ContentDigestForMessages(copy));
    ++saves;
  }
  turns.join();
  EXPECT_GT(saves, 0);
}

// The listing preview a save keeps is read on from by the next one; after
// any edit it must be the preview of the list as it now is.
TEST(SessionTest, TheKeptPreviewFollowsEveryEdit) {
  for (const EditCase& c : EveryEdit()) {
    SCOPED_TRACE(c.Name);
    Session session;
    session.Replace(c.Start);
    const SharedSnapshot kept = session.SharedSnapshotWithVersion();
    PreviewPrefix prefix;
    (void)SessionPreviewFromPrefix({}, kept.Messages, &prefix);
    session.KeepListingPreviewPrefix(kept.EditEpoch, prefix);
    c.Edit(session);
    session.Add(Msg("user", "a prompt appended after the edit"));
    const SharedSnapshot now = session.SharedSnapshotWithVersion();
    const SessionPreview read_on =
        SessionPreviewFromPrefix(session.ListingPreviewPrefix(now.EditEpoch), now.Messages);
    const SessionPreview fresh = SessionPreviewFromMessages(now.Messages);
    EXPECT_EQ(read_on.Preview, fresh.Preview);
    EXPECT_EQ(read_on.Turns, fresh.Turns);
  }
}

TEST(SessionTest, RewriteReasonsAreTrimmedOnlyForSystemPrompts) {
  Session session;
  EXPECT_TRUE(session.SetLeadingSystemPromptWithReason("p", "   "));
  EXPECT_TRUE(session.SetLeadingSystemPromptWithReason("q", "  refresh  "));
  session.Rewrite({}, "   ");
  session.NoteContentRewrite("");
  EXPECT_EQ(session.DrainContentRewriteReasons(), (std::vector<std::string>{"refresh", "   "}));
  EXPECT_TRUE(session.DrainContentRewriteReasons().empty());
  EXPECT_TRUE(session.SetLeadingSystemPrompt("r"));
  EXPECT_EQ(session.DrainContentRewriteReasons(),
            std::vector<std::string>{"system_prompt_refresh"});
}

TEST(SessionTest, SnapshotsKeepWhatTheySaw) {
  Session session;
  session.Replace({AssistantWithCall("c1", "old")});
  const std::vector<Message> before = session.Snapshot();
  ASSERT_TRUE(session.UpdateToolCallPreview({.Id = "c1", .Diff = "new"}));
  EXPECT_EQ(before[0].ToolCalls[0].Diff, "old");
  EXPECT_EQ(session.Snapshot()[0].ToolCalls[0].Diff, "new");
}

TEST(SessionTest, MessageRangeClampsBothEnds) {
  Session session;
  for (int i = 0; i < 5; ++i) session.Add(Msg("user", std::to_string(i)));
  std::vector<Message> head = session.MessageRange(-5, 3);
  ASSERT_EQ(head.size(), 3u);
  EXPECT_EQ(head[2].Content, "2");
  EXPECT_TRUE(session.MessageRange(4, 2).empty());
  EXPECT_EQ(session.MessageRange(3, 99).size(), 2u);
}

TEST(SessionTest, AUserPromptExpiresOnlyTheLatestPendingProtocolRecovery) {
  Session session;
  Message offered = Msg("assistant", "a");
  offered.ProtocolRecovery = R"({"id":"p1","state":"pending","run":3})";
  Message older = Msg("assistant", "b");
  older.ProtocolRecovery = R"({"id":"p0","state":"pending"})";
  session.Replace({older, offered});

  session.Add(Message{.Role = "user", .Content = "Host progress check: x"});
  EXPECT_EQ(session.RewriteVersion(), 0) << "a host message does not expire it";
  session.Add(Msg("user", kMidTurnSteerMarker.data() + std::string("\nmore")));
  EXPECT_EQ(session.RewriteVersion(), 0) << "a steer does not expire it";

  session.Add(Msg("user", "next task"));
  std::vector<Message> list = session.Snapshot();
  EXPECT_EQ(list[1].ProtocolRecovery, R"({"id":"p1","state":"expired","run":3})");
  EXPECT_EQ(list[0].ProtocolRecovery, R"({"id":"p0","state":"pending"})");
  EXPECT_EQ(session.RewriteVersion(), 1);
  session.Add(Msg("user", "again"));
  EXPECT_EQ(session.RewriteVersion(), 1) << "the latest record is no longer pending";
}

TEST(SessionTest, ClonesKeepTheVersionOnlyForUnchangedContent) {
  Session session;
  Message timed = Msg("user", "u");
  timed.CreatedAt = 1;
  session.Replace({Msg("system", "s"), timed});
  session.IncrementRewrite();
  const uint64_t version = session.TranscriptVersion();

  Message retimed = timed;
  retimed.CreatedAt = 99;
  auto same = session.CloneWithMessages({Msg("system", "s"), retimed});
  EXPECT_EQ(same->TranscriptVersion(), version);
  EXPECT_EQ(same->RewriteVersion(), session.RewriteVersion());
  auto changed = session.CloneWithMessages({Msg("system", "s")});
  EXPECT_EQ(changed->TranscriptVersion(), version + 1);

  EXPECT_NE(session.CloneWithMessagesIfCompatible({Msg("system", "other"), timed}), nullptr);
  EXPECT_EQ(session.CloneWithMessagesIfCompatible({Msg("system", "s")}), nullptr);
}

TEST(SessionTest, UnsavedChangesFollowTheBaseline) {
  testing::TempDir dir;
  const std::string path = dir.Join("s.jsonl");
  Session session;
  session.Replace({Msg("system", "s"), Msg("user", "u")});
  EXPECT_TRUE(session.HasUnsavedChanges(path)) << "no baseline yet";
  EXPECT_FALSE(session.HasUnsavedChanges("  "));

  auto save = [&](bool verified) {
    VersionedSnapshot snapshot = session.SnapshotWithVersion();
    session.SetPersistedBaseline({.Path = path,
                                  .Version = snapshot.Version,
                                  .Revision = 4,
                                  .RevisionKnown = true,
                                  .SaveVerified = verified,
                                  .RewriteVersion = snapshot.RewriteVersion,
                                  .Digest = DigestAndSizeSessionMessages(snapshot.Messages)->Digest,
                                  .Messages = std::nullopt});
  };
  save(true);
  EXPECT_FALSE(session.HasUnsavedChanges(path));
  EXPECT_FALSE(session.HasUnsavedChanges(dir.Join("./sub/../s.jsonl"))) << "another written form";
  EXPECT_TRUE(session.HasUnsavedChanges(dir.Join("other.jsonl")));
  EXPECT_TRUE(session.SnapshotUpToDate(path));
  std::optional<PersistedState> state = session.PersistedStateFor(path);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->UnchangedSincePersisted);
  EXPECT_TRUE(state->AppendOnlyTail);
  EXPECT_EQ(state->DigestHex, *session.ContentDigest());
  EXPECT_FALSE(session.PersistedStateFor(dir.Join("other.jsonl")).has_value());

  session.IncrementRewrite();
  EXPECT_TRUE(session.HasUnsavedChanges(path));
  EXPECT_TRUE(session.NeedsRewriteSave());
  EXPECT_FALSE(session.SnapshotUpToDate(path));
  save(true);
  EXPECT_FALSE(session.NeedsRewriteSave());

  // What loading normalised stays unsaved until a verified save.
  session.NoteLoadedState({Msg("user", "raw")}, true, false);
  EXPECT_TRUE(session.HasUnsavedChanges(path));
  EXPECT_EQ(session.ProjectionValidationMessages().Raw.size(), 1u);
  save(false);
  EXPECT_TRUE(session.HasUnsavedChanges(path));
  save(true);
  EXPECT_FALSE(session.HasUnsavedChanges(path));
  EXPECT_TRUE(session.ProjectionValidationMessages().Raw.empty());

  // An older rewrite version never lowers the covered one.
  session.SetPersistedBaseline({.Path = path, .RewriteVersion = 0});
  EXPECT_FALSE(session.NeedsRewriteSave());
}

TEST(SessionTest, OwnershipOfStoredContent) {
  Session session;
  session.Replace({Msg("user", "u")});
  const base::Sha256Digest mine = DigestAndSizeSessionMessages(session.Snapshot())->Digest;
  const base::Sha256Digest other = DigestAndSizeSessionMessages({})->Digest;
  session.SetPersistedBaseline({.Path = "/tmp/own.jsonl",
                                .Version = 5,
                                .Revision = 3,
                                .RevisionKnown = true,
                                .SaveVerified = true,
                                .Digest = mine});
  const std::string mine_hex = base::HexEncode(mine);
  EXPECT_TRUE(session.OwnsPersistedState("/tmp/own.jsonl", 3, "", 5, mine));
  EXPECT_TRUE(session.OwnsPersistedState("/tmp/own.jsonl", 0, "", 6, mine));
  EXPECT_TRUE(session.OwnsPersistedState("/tmp/own.jsonl", 9, mine_hex, 5, mine));
  EXPECT_FALSE(session.OwnsPersistedState("/tmp/own.jsonl", 9, "", 5, mine));
  EXPECT_FALSE(session.OwnsPersistedState("/tmp/own.jsonl", 3, "", 4, mine)) << "older version";
  EXPECT_FALSE(session.OwnsPersistedState("/tmp/own.jsonl", 3, "", 5, other));
  EXPECT_FALSE(session.OwnsPersistedState("/tmp/else.jsonl", 3, "", 5, mine));
}

TEST(SessionTest, ContentQueries) {
  Session session;
  EXPECT_EQ(*session.ContentDigest(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(session.HasContent());
  EXPECT_FALSE(session.HasSystemMessage());
  session.Add(Msg("system", "s"));
  EXPECT_FALSE(session.HasContent());
  EXPECT_TRUE(session.HasSystemMessage());
  session.Add(Msg("user", "u"));
  EXPECT_TRUE(session.HasContent());
}

}  // namespace
}  // namespace quillmar::session
