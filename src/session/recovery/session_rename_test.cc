// Renames of over-long sessions: which names are renamed, what moves with
// the transcript, how children follow, and that a rename cut short by a
// power cut at any step is finished by the next pass, never leaving the
// session split across two names.
#include "session/recovery/session_rename.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "fileutil/replace_hooks.h"
#include "session/eventlog/branch_meta.h"
#include "session/lease/lock_files.h"
#include "session/listing/cleanup_marker.h"
#include "session/listing/recovery_filename.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::PowerCutFileOps;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// An id whose transcript name ("<id>.jsonl") is exactly bytes long.
std::string IdForNameBytes(size_t bytes, char fill = 'a') { return std::string(bytes - 6, fill); }

// The sidecars that move with a transcript (folders hold one file each),
// and those that stay under the old stem.
const std::vector<std::string> kMovedFiles = {
    ".goal-state.json",     ".events.jsonl",     ".events.jsonl.damaged", ".turns.jsonl",
    ".turns.jsonl.damaged", ".event-index.json", ".conflicts.jsonl",      ".recovery.json",
    ".ckpt/0001",           ".jobs/job.json",    ".inbox/manifest.json"};
const std::vector<std::string> kKeptFiles = {".display-index.json", ".context.json"};

class SessionRenameTest : public ::testing::Test {
 protected:
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  std::string Dir() const { return dir_.Join("sessions"); }
  std::string At(std::string_view name) const { return (fs::path(Dir()) / name).string(); }

  // A session with every sidecar and metadata naming parent; each file
  // holds its own name so a move can be checked by content.
  void MakeSession(const std::string& id, const std::string& parent = "") {
    fs::create_directories(Dir());
    dir_.WriteFile("sessions/" + id + ".jsonl", "transcript of " + id + "\n");
    for (const std::vector<std::string>* list : {&kMovedFiles, &kKeptFiles}) {
      for (const std::string& suffix : *list) {
        dir_.WriteFile("sessions/" + id + suffix, id + suffix);
      }
    }
    dir_.WriteFile("sessions/" + id + ".pinned-context.json",
                   R"({"sessionId":")" + id + R"(","text":"keep"})");
    eventlog::BranchMeta meta;
    meta.ParentId = parent;
    meta.CustomTitle = "title of " + id;
    ASSERT_TRUE(eventlog::BranchMetaWriter(fileutil::SystemFileOps(), clock_)
                    .Save(At(id + ".jsonl"), meta));
  }

  // The session now lives whole under new_id and nothing of it is left
  // under old_id but the files that never move.
  void ExpectRenamed(const std::string& old_id, const std::string& new_id) {
    EXPECT_FALSE(fs::exists(At(old_id + ".jsonl")));
    EXPECT_EQ(Read(At(new_id + ".jsonl")), "transcript of " + old_id + "\n");
    for (const std::string& suffix : kMovedFiles) {
      EXPECT_EQ(Read(At(new_id + suffix)), old_id + suffix) << suffix;
      EXPECT_FALSE(fs::exists(At(old_id + suffix))) << suffix;
    }
    for (const std::string& suffix : kKeptFiles) {
      EXPECT_EQ(Read(At(old_id + suffix)), old_id + suffix) << suffix;
    }
    base::Result<nlohmann::json> pinned =
        base::ParseJson(Read(At(new_id + ".pinned-context.json")));
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ((*pinned)["sessionId"], new_id);
    EXPECT_EQ((*pinned)["text"], "keep");
    EXPECT_FALSE(fs::exists(At(old_id + ".pinned-context.json")));
    base::Result<std::optional<eventlog::BranchMeta>> meta =
        eventlog::LoadBranchMeta(At(new_id + ".jsonl"));
    ASSERT_TRUE(meta.has_value() && meta->has_value());
    EXPECT_EQ((*meta)->Id, new_id);
    EXPECT_EQ((*meta)->CustomTitle, "title of " + old_id);
    EXPECT_FALSE(fs::exists(eventlog::BranchMetaPath(At(old_id + ".jsonl"))));
    EXPECT_FALSE(fs::exists(At(new_id + std::string(kRenamePendingSuffix))));
    EXPECT_FALSE(fs::exists(At(old_id + ".jsonl.lock")));
  }

  // Keeps the folder as it is now, for ResetTo.
  const std::string& SaveSample() {
    sample_ = dir_.Join("sample");
    fs::copy(Dir(), sample_, fs::copy_options::recursive);
    return sample_;
  }
  void ResetTo(const std::string& sample) {
    fs::remove_all(Dir());
    fs::copy(sample, Dir(), fs::copy_options::recursive);
  }

  std::string ParentOf(const std::string& id) {
    base::Result<std::optional<eventlog::BranchMeta>> meta =
        eventlog::LoadBranchMeta(At(id + ".jsonl"));
    if (!meta.has_value() || !meta->has_value()) return "<no metadata>";
    return (*meta)->ParentId;
  }

  testing::TempDir dir_;
  base::FakeClock clock_;
  std::string sample_;
  SessionRenameOptions options_{.Clock = &clock_};
};

TEST_F(SessionRenameTest, OnlyOverlongVisibleTranscriptNamesAreRenamed) {
  struct Case {
    std::string Id;
    bool CleanupPending;
    bool Renamed;
  };
  const std::vector<Case> cases = {
      {IdForNameBytes(224, 'a'), false, false},
      {IdForNameBytes(225, 'b'), false, true},
      {IdForNameBytes(240, 'c'), true, false},
      // Multi-byte characters count by their bytes.
      {std::string(110, 'x') + std::string(57, 'y') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" +
           std::string(42, 'z'),
       false, true},
  };
  for (const Case& c : cases) {
    MakeSession(c.Id);
    if (c.CleanupPending) ASSERT_TRUE(listing::MarkCleanupPending(At(c.Id + ".jsonl"), "delete"));
  }
  ASSERT_TRUE(ReconcileOverlongSessionFilenames(Dir(), options_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id.size());
    if (c.Renamed) {
      ExpectRenamed(c.Id, listing::RecoveryParentStem(c.Id));
    } else {
      EXPECT_TRUE(fs::exists(At(c.Id + ".jsonl")));
      EXPECT_TRUE(fs::exists(At(c.Id + ".events.jsonl")));
    }
  }
}

TEST_F(SessionRenameTest, ChildrenFollowTheRenamedParentKeepingTheirUpdatedTime) {
  const std::string parent = IdForNameBytes(230);
  MakeSession(parent);
  MakeSession("child", parent);
  MakeSession("other", "someone-else");
  const base::Result<std::optional<eventlog::BranchMeta>> before =
      eventlog::LoadBranchMeta(At("child.jsonl"));
  clock_.Advance(std::chrono::hours(3));

  ASSERT_TRUE(ReconcileOverlongSessionFilenames(Dir(), options_));

  const std::string new_id = listing::RecoveryParentStem(parent);
  ExpectRenamed(parent, new_id);
  EXPECT_EQ(ParentOf("child"), new_id);
  EXPECT_EQ(ParentOf("other"), "someone-else");
  const base::Result<std::optional<eventlog::BranchMeta>> after =
      eventlog::LoadBranchMeta(At("child.jsonl"));
  EXPECT_EQ((*after)->UpdatedAt, (*before)->UpdatedAt);
}

TEST_F(SessionRenameTest, ATakenShortNameIsReportedAndTheOthersStillMove) {
  // A recovery branch is shortened to the head of its id before the marker.
  const std::string branch =
      std::string(150, 'p') + "-recovery-0123456789abcdef" + std::string(60, 'q');
  const std::string taken_id = listing::RecoveryParentStem(branch);
  EXPECT_EQ(taken_id.substr(0, 81), std::string(80, 'p') + "-");
  EXPECT_EQ(taken_id.size(), 93u);
  const std::string other = IdForNameBytes(226, 'o');
  MakeSession(branch);
  MakeSession(taken_id);
  MakeSession(other);

  base::Result<void> result = ReconcileOverlongSessionFilenames(Dir(), options_);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().Message().find("rename target " + taken_id + ".jsonl already exists"),
            std::string::npos)
      << result.error().Message();
  EXPECT_EQ(Read(At(branch + ".events.jsonl")), branch + ".events.jsonl");
  EXPECT_EQ(Read(At(taken_id + ".jsonl")), "transcript of " + taken_id + "\n");
  ExpectRenamed(other, listing::RecoveryParentStem(other));
}

TEST_F(SessionRenameTest, AMissingFolderReconcilesWithoutError) {
  EXPECT_TRUE(ReconcileOverlongSessionFilenames(dir_.Join("none"), options_));
}

TEST_F(SessionRenameTest, ASessionInUseElsewhereKeepsItsNameWithoutError) {
  // Its save lock held by a running save, or its lease by another runtime.
  for (const std::string suffix : {".jsonl.lock", ".jsonl.lease.lock"}) {
    SCOPED_TRACE(suffix);
    const std::string id = IdForNameBytes(230);
    fs::remove_all(Dir());
    MakeSession(id);
    base::Result<lease::SessionLockFile> held = lease::TryTakeSessionLockFileAt(At(id + suffix));
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(ReconcileOverlongSessionFilenames(Dir(), options_));
    EXPECT_TRUE(fs::exists(At(id + ".jsonl")));
    EXPECT_TRUE(fs::exists(At(id + ".events.jsonl")));
    EXPECT_FALSE(fs::exists(At(listing::RecoveryParentStem(id) + ".jsonl")));
  }
}

// A marker is read back only as the rename rule allows: whatever its content
// names, nothing outside the renamed session's own names moves.
TEST_F(SessionRenameTest, AMarkerNamingAnythingButItsOwnRenameIsRefused) {
  const std::string id = IdForNameBytes(230);
  const std::string new_id = listing::RecoveryParentStem(id);
  fs::create_directories(Dir());
  dir_.WriteFile("outside.jsonl", "not a session here\n");
  const std::vector<std::string> froms = {"../outside.jsonl", "/etc/passwd", "short.jsonl",
                                          IdForNameBytes(231) + ".jsonl", ""};
  for (const std::string& from : froms) {
    SCOPED_TRACE(from);
    dir_.WriteFile("sessions/" + new_id + std::string(kRenamePendingSuffix),
                   R"({"from":)" + nlohmann::json(from).dump() + R"(,"to":"x.jsonl"})");
    base::Result<void> result = ReconcileOverlongSessionFilenames(Dir(), options_);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().Message().find("invalid rename marker"), std::string::npos);
    EXPECT_EQ(Read(dir_.Join("outside.jsonl")), "not a session here\n");
    EXPECT_FALSE(fs::exists(At(new_id + ".jsonl")));
  }
}

// Any one file operation of a rename fails: the failure is reported, nothing
// is lost, and the next pass finishes the rename.
TEST_F(SessionRenameTest, AFailedStepIsReportedAndFinishedByTheNextPass) {
  const std::string id = IdForNameBytes(228);
  const std::string new_id = listing::RecoveryParentStem(id);
  const std::string* sample = nullptr;
  {
    MakeSession(id);
    MakeSession("child", id);
    sample = &SaveSample();
  }
  testing::fsfault::ForEachFault(
      [&] { ResetTo(*sample); },
      [&](testing::fsfault::FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        SessionRenameOptions faulty{.Ops = &ops, .Clock = &clock_};
        base::Result<void> first = ReconcileOverlongSessionFilenames(Dir(), faulty);
        if (first.has_value()) ExpectRenamed(id, new_id);
        base::Result<void> again = ReconcileOverlongSessionFilenames(Dir(), options_);
        ASSERT_TRUE(again.has_value()) << again.error().Message();
        ExpectRenamed(id, new_id);
        EXPECT_EQ(ParentOf("child"), new_id);
      });
}

// The power is cut before each file operation of a rename; the next pass
// over the folder (the next start) must leave the session whole under its
// new name, its child pointing at it and no marker behind.
TEST_F(SessionRenameTest, ARenameCutShortAnywhereIsFinishedByTheNextPass) {
  const std::string id = IdForNameBytes(228);
  const std::string new_id = listing::RecoveryParentStem(id);
  const std::string* sample = nullptr;
  {
    MakeSession(id);
    MakeSession("child", id);
    sample = &SaveSample();
  }
  testing::fsfault::ForEachPowerCut(
      Dir(), [&] { ResetTo(*sample); },
      [&](PowerCutFileOps& ops) {
        SessionRenameOptions cut{.Ops = &ops, .Clock = &clock_};
        (void)ReconcileOverlongSessionFilenames(Dir(), cut);
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        fs::remove_all(Dir());
        fs::create_directories(Dir());
        tree.WriteTo(Dir());
        base::Result<void> again = ReconcileOverlongSessionFilenames(Dir(), options_);
        ASSERT_TRUE(again.has_value()) << again.error().Message();
        ExpectRenamed(id, new_id);
        EXPECT_EQ(ParentOf("child"), new_id);
      });
}

}  // namespace
}  // namespace quillmar::session::recovery
