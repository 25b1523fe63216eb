// The legacy import end to end on real folders: which sessions of a source
// folder are imported and where to, what travels with them, that nothing
// already in the store is replaced, that a second run imports nothing new,
// that hostile names in the source never lead a write out of the
// destination, and that an import cut short by a power cut loses and
// duplicates nothing once it runs again.
#include "session/recovery/legacy_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fileutil/file_ops.h"
#include "fileutil/replace_hooks.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/session_load.h"
#include "session/save/session_save.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string UserLine(std::string_view text) {
  return R"({"role":"user","content":")" + std::string(text) + "\"}\n";
}

void SetMtime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class LegacyImportTest : public ::testing::Test {
 protected:
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  std::string Src(std::string_view name = "") const {
    return name.empty() ? dir_.Join("old") : dir_.Join("old/" + std::string(name));
  }
  std::string Dest(std::string_view name = "") const {
    return name.empty() ? dir_.Join("sessions") : dir_.Join("sessions/" + std::string(name));
  }
  std::string Put(std::string_view name, std::string_view content) const {
    return dir_.WriteFile("old/" + std::string(name), content);
  }
  LegacyImportResult Run(const LegacyImportRouter& router = {}) {
    return MigrateLegacySessionsFromExplicitDir(Src(), Dest(), router);
  }

  testing::TempDir dir_;
};

TEST_F(LegacyImportTest, EachKindOfSourceIsImportedOnceAndASecondRunImportsNothing) {
  Put("plain.jsonl", UserLine("plain"));
  Put("subagent-x.jsonl", UserLine("a run, not a session"));
  Put("notes.jsonl", R"({ "role":"user"})"
                     "\n");
  Put("backup.jsonl.bak", UserLine("from a backup"));
  Put("shadowed.jsonl", UserLine("the transcript"));
  Put("shadowed.jsonl.bak", UserLine("its backup"));
  // An event log with an older sibling transcript is rebuilt from the log;
  // with a newer one the transcript is taken.
  const std::string rebuilt_log =
      Put("rebuilt.events.jsonl", R"({"type":"user.message","text":"from the log"})"
                                  "\n");
  SetMtime(Put("rebuilt.jsonl", UserLine("stale")), 1'600'000'000);
  SetMtime(rebuilt_log, 1'700'000'000);
  SetMtime(Put("taken.events.jsonl", R"({"type":"user.message","text":"log"})"
                                     "\n"),
           1'600'000'000);
  SetMtime(Put("taken.jsonl", UserLine("newer transcript")), 1'700'000'000);
  Put("nested/deep.jsonl", UserLine("from a sub-folder"));
  Put("subagents/sa_1.jsonl", UserLine("never a sub-folder import"));

  LegacyImportResult first = Run();
  ASSERT_FALSE(first.Err) << first.Err.Message();
  EXPECT_EQ(first.Imported, 6);
  EXPECT_EQ(Read(Dest("plain.jsonl")), UserLine("plain"));
  EXPECT_EQ(Read(Dest("backup.jsonl")), UserLine("from a backup"));
  EXPECT_EQ(Read(Dest("shadowed.jsonl")), UserLine("the transcript"));
  EXPECT_EQ(Read(Dest("taken.jsonl")), UserLine("newer transcript"));
  EXPECT_EQ(Read(Dest("deep.jsonl")), UserLine("from a sub-folder"));
  base::Result<std::unique_ptr<Session>> rebuilt =
      eventlog::LoadSessionUnlocked(Dest("rebuilt.jsonl"));
  ASSERT_TRUE(rebuilt.has_value());
  ASSERT_EQ((*rebuilt)->Snapshot().size(), 1u);
  EXPECT_EQ((*rebuilt)->Snapshot()[0].Content, "from the log");
  struct stat st {};
  ASSERT_EQ(::stat(Dest("taken.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);  // the event log's time
  for (const char* skipped : {"subagent-x.jsonl", "notes.jsonl", "sa_1.jsonl"}) {
    EXPECT_FALSE(fs::exists(Dest(skipped))) << skipped;
  }
  const std::string marker = ExplicitLegacyImportMarker(Src());
  for (const std::string& name : {marker, marker + ".jsonl", std::string(".legacy-imported"),
                                  std::string(".legacy-imported.v0-events-home"),
                                  std::string(".legacy-imported.v0-events-config")}) {
    EXPECT_TRUE(fs::exists(Dest(name))) << name;
  }

  Put("late.jsonl", UserLine("after the import"));
  LegacyImportResult second = Run();
  EXPECT_FALSE(second.Err);
  EXPECT_EQ(second.Imported, 0);
  EXPECT_FALSE(fs::exists(Dest("late.jsonl")));
}

TEST_F(LegacyImportTest, AnExistingSessionIsNeverReplaced) {
  Put("same.jsonl", UserLine("imported"));
  dir_.WriteFile("sessions/same.jsonl", UserLine("already here"));
  EXPECT_EQ(Run().Imported, 0);
  EXPECT_EQ(Read(Dest("same.jsonl")), UserLine("already here"));
}

TEST_F(LegacyImportTest, ExplicitSourcesDifferingOnlyInSpellingShareTheirMarkers) {
  const std::string base = dir_.Join("old");
  EXPECT_EQ(ExplicitLegacyImportMarker(base), ExplicitLegacyImportMarker(base + "//"));
  EXPECT_EQ(ExplicitLegacyImportMarker(base), ExplicitLegacyImportMarker(" " + base + "/./ "));
  EXPECT_EQ(ExplicitLegacyImportMarker(base), ExplicitLegacyImportMarker(base + "/x/.."));
  EXPECT_NE(ExplicitLegacyImportMarker(base), ExplicitLegacyImportMarker(base + "2"));
  EXPECT_EQ(ExplicitLegacyImportMarker(base).size(),
            std::string(".legacy-imported.explicit.").size() + 16);
}

TEST_F(LegacyImportTest, BranchMetadataDecidesTheDestinationAndWhatTravels) {
  const std::string project_dir = dir_.Join("project-sessions");
  const std::string workspace = dir_.Join("workspace");
  fs::create_directories(workspace);
  const LegacyImportRouter router = [&](std::string_view root) {
    return root == workspace ? project_dir : std::string();
  };
  struct Case {
    std::string Id;
    std::string Scope;
    std::string Root;
    std::string ExpectDir;
    bool ExpectMeta;
  };
  const std::vector<Case> cases = {
      {"global", "global", "", Dest(), true},
      {"routed", "project", workspace, project_dir, true},
      {"gone", "project", dir_.Join("deleted-workspace"), Dest(), false},
  };
  for (const Case& c : cases) {
    const std::string transcript = Put(c.Id + ".jsonl", UserLine(c.Id));
    eventlog::BranchMeta meta;
    meta.Scope = c.Scope;
    meta.WorkspaceRoot = c.Root;
    meta.TopicTitle = " title of " + c.Id + " ";
    ASSERT_TRUE(eventlog::BranchMetaWriter().Save(transcript, meta));
    Put("subagents/sa_" + c.Id + ".jsonl", UserLine("run"));
    Put("subagents/sa_" + c.Id + ".meta.json", R"({"parentSession":")" + c.Id + R"("})");
  }
  LegacyImportResult result = Run(router);
  ASSERT_FALSE(result.Err);
  EXPECT_EQ(result.Imported, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    const std::string target = c.ExpectDir + "/" + c.Id + ".jsonl";
    EXPECT_EQ(Read(target), UserLine(c.Id));
    EXPECT_EQ(fs::exists(target + ".meta"), c.ExpectMeta);
    EXPECT_EQ(fs::exists(c.ExpectDir + "/subagents/sa_" + c.Id + ".jsonl"), c.ExpectMeta);
    EXPECT_NE(Read(c.ExpectDir + "/.titles.json").find("\"title of " + c.Id + "\""),
              std::string::npos);
  }
}

TEST_F(LegacyImportTest, HostileNamesInTheSourceNeverLeadAWriteOutOfTheDestination) {
  const std::string outside = dir_.Join("outside");
  fs::create_directories(outside);
  dir_.WriteFile("secret.jsonl", UserLine("not to be imported"));
  dir_.WriteFile("outside/escaped.jsonl", UserLine("not to be imported"));
  fs::create_directories(Src());
  fs::create_symlink(dir_.Join("secret.jsonl"), Src("link.jsonl"));
  fs::create_symlink(outside, Src("linked-folder"));
  Put("line\nbreak.jsonl", UserLine("control character"));
  Put(".hidden.jsonl", UserLine("hidden"));
  Put("..jsonl", UserLine("dots"));
  Put("ok.jsonl", UserLine("fine"));

  LegacyImportResult result = Run();
  ASSERT_FALSE(result.Err);
  EXPECT_EQ(result.Imported, 1);
  std::set<std::string> sessions;
  for (const std::string& name : Names(Dest())) {
    if (!name.starts_with(".legacy-imported")) sessions.insert(name);
  }
  EXPECT_EQ(sessions, std::set<std::string>{"ok.jsonl"});
  EXPECT_EQ(Names(outside), std::set<std::string>{"escaped.jsonl"});
  EXPECT_EQ(Names(dir_.Path().string()),
            (std::set<std::string>{"old", "outside", "secret.jsonl", "sessions"}));
}

TEST_F(LegacyImportTest, StrandedSessionsChangedAfterTheImportAreRehomed) {
  const std::string project_dir = dir_.Join("project-sessions");
  const std::string workspace = dir_.Join("workspace");
  fs::create_directories(workspace);
  const LegacyImportRouter router = [&](std::string_view root) {
    return root == workspace ? project_dir : std::string();
  };
  fs::create_directories(Src());
  ASSERT_FALSE(Run(router).Err);  // an empty source: only the markers
  const std::string marker = Dest(ExplicitLegacyImportMarker(Src()));
  SetMtime(marker, 1'650'000'000);
  const std::string meta = R"({"workspace":")" + workspace + R"(","summary":"s"})";
  SetMtime(Put("before.jsonl", UserLine("older than the marker")), 1'640'000'000);
  Put("before.meta.json", meta);
  SetMtime(Put("after.jsonl", UserLine("changed since")), 1'660'000'000);
  Put("after.meta.json", meta);
  SetMtime(Put("unrouted.jsonl", UserLine("no workspace")), 1'660'000'000);

  LegacyImportResult result = Run(router);
  ASSERT_FALSE(result.Err);
  EXPECT_EQ(result.Imported, 1);
  EXPECT_EQ(Read(project_dir + "/after.jsonl"), UserLine("changed since"));
  EXPECT_FALSE(fs::exists(project_dir + "/before.jsonl"));
  EXPECT_FALSE(fs::exists(Dest("unrouted.jsonl")));
  struct stat st {};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1'660'000'000);
}

TEST_F(LegacyImportTest, AnEarlierFlatImportMovesOnlyWhenItsTimeMatchesTheLog) {
  const std::string project_dir = dir_.Join("project-sessions");
  const std::string workspace = dir_.Join("workspace");
  fs::create_directories(workspace);
  const LegacyImportRouter router = [&](std::string_view root) {
    return root == workspace ? project_dir : std::string();
  };
  const std::string meta = R"({"workspace":")" + workspace + R"(","summary":"s"})";
  struct Case {
    std::string Id;
    time_t FlatOffset;
    bool Moved;
  };
  const std::vector<Case> cases = {{"close", 2, true}, {"far", 3, false}};
  for (const Case& c : cases) {
    SetMtime(Put(c.Id + ".events.jsonl", R"({"type":"user.message","text":"log"})"
                                         "\n"),
             1'700'000'000);
    Put(c.Id + ".meta.json", meta);
    const std::string flat = dir_.WriteFile("sessions/" + c.Id + ".jsonl", UserLine("flat"));
    SetMtime(flat, 1'700'000'000 + c.FlatOffset);
  }
  ASSERT_FALSE(Run(router).Err);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(fs::exists(Dest(c.Id + ".jsonl")), !c.Moved);
    // A flat copy too far off is not this session's: the log is rebuilt.
    base::Result<std::unique_ptr<Session>> routed =
        eventlog::LoadSessionUnlocked(project_dir + "/" + c.Id + ".jsonl");
    ASSERT_TRUE(routed.has_value());
    ASSERT_EQ((*routed)->Snapshot().size(), 1u);
    EXPECT_EQ((*routed)->Snapshot()[0].Content, c.Moved ? "flat" : "log");
  }
}

// Sessions already in the store's own form: a native source is copied
// with its messages, and an earlier flat import that now routes elsewhere
// moves there with its metadata, leaving nothing behind.
TEST_F(LegacyImportTest, NativeSessionsAreCopiedAndEarlierFlatImportsMoveWhole) {
  const std::string project_dir = dir_.Join("project-sessions");
  const std::string workspace = dir_.Join("workspace");
  fs::create_directories(workspace);
  fs::create_directories(Src());
  fs::create_directories(Dest());
  const LegacyImportRouter router = [&](std::string_view root) {
    return root == workspace ? project_dir : std::string();
  };
  Session native({Message{.Role = "user", .Content = "native question"},
                  Message{.Role = "assistant", .Content = "native answer"}});
  ASSERT_TRUE(save::Save(native, Src("native.jsonl")));
  Session flat({Message{.Role = "user", .Content = "flat question"}});
  ASSERT_TRUE(save::Save(flat, Dest("moved.jsonl")));
  eventlog::BranchMeta meta;
  meta.CustomTitle = "kept";
  ASSERT_TRUE(eventlog::BranchMetaWriter().Save(Dest("moved.jsonl"), meta));
  const std::string log = Put("moved.events.jsonl", R"({"type":"user.message","text":"log"})"
                                                    "\n");
  Put("moved.meta.json", R"({"workspace":")" + workspace + R"(","summary":"s"})");
  SetMtime(log, 1'700'000'000);
  SetMtime(Dest("moved.jsonl"), 1'700'000'001);

  LegacyImportResult result = Run(router);
  ASSERT_FALSE(result.Err) << result.Err.Message();
  EXPECT_EQ(result.Imported, 2);
  base::Result<std::unique_ptr<Session>> copied =
      eventlog::LoadSessionUnlocked(Dest("native.jsonl"));
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ((*copied)->Snapshot().size(), 2u);
  base::Result<std::unique_ptr<Session>> moved =
      eventlog::LoadSessionUnlocked(project_dir + "/moved.jsonl");
  ASSERT_TRUE(moved.has_value());
  ASSERT_EQ((*moved)->Snapshot().size(), 1u);
  EXPECT_EQ((*moved)->Snapshot()[0].Content, "flat question");
  base::Result<std::optional<eventlog::BranchMeta>> moved_meta =
      eventlog::LoadBranchMeta(project_dir + "/moved.jsonl");
  ASSERT_TRUE(moved_meta.has_value() && moved_meta->has_value());
  EXPECT_EQ((*moved_meta)->CustomTitle, "kept");
  EXPECT_EQ((*moved_meta)->Id, "moved");
  for (const std::string& name : Names(Dest())) {
    EXPECT_FALSE(name.starts_with("moved.")) << name;
  }
}

// Every session of the sweeps' source is in dest exactly once, whole.
void ExpectImportedOnce(const std::string& dest) {
  EXPECT_EQ(Read(dest + "/a.jsonl"), UserLine("first"));
  EXPECT_EQ(Read(dest + "/b.jsonl"), UserLine("second"));
  base::Result<std::unique_ptr<Session>> c = eventlog::LoadSessionUnlocked(dest + "/c.jsonl");
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  ASSERT_EQ((*c)->Snapshot().size(), 1u);
  EXPECT_EQ((*c)->Snapshot()[0].Content, "third");
  std::set<std::string> sessions;
  for (const std::string& name : Names(dest)) {
    if (name.ends_with(".jsonl") && !name.starts_with(".")) sessions.insert(name);
  }
  EXPECT_EQ(sessions, (std::set<std::string>{"a.jsonl", "b.jsonl", "c.jsonl"}));
}

// Any one file operation of an import fails, or the power is cut before
// it; running the import again afterwards leaves every session in the
// store exactly once, whole.
TEST_F(LegacyImportTest, AnImportThatFailsOrIsCutAnywhereLosesAndDuplicatesNothing) {
  Put("a.jsonl", UserLine("first"));
  Put("b.jsonl.bak", UserLine("second"));
  Put("c.events.jsonl", R"({"type":"user.message","text":"third"})"
                        "\n");
  const std::string dest = Dest();
  testing::fsfault::ForEachFault(
      [&] { fs::remove_all(dest); },
      [&](testing::fsfault::FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        {
          fileutil::ScopedDefaultFileOps scoped(ops);
          (void)MigrateLegacySessionsFromExplicitDir(Src(), dest, {}, {.Ops = &ops});
        }
        LegacyImportResult again = MigrateLegacySessionsFromExplicitDir(Src(), dest, {});
        ASSERT_FALSE(again.Err) << again.Err.Message();
        ExpectImportedOnce(dest);
      });
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(), [&] { fs::remove_all(dest); },
      [&](testing::fsfault::PowerCutFileOps& ops) {
        fileutil::ScopedDefaultFileOps scoped(ops);
        (void)MigrateLegacySessionsFromExplicitDir(Src(), dest, {}, {.Ops = &ops});
      },
      [&](const testing::fsfault::CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir fresh;
        tree.WriteTo(fresh.Path().string());
        const std::string again_dest = fresh.Join("sessions");
        LegacyImportResult again = MigrateLegacySessionsFromExplicitDir(Src(), again_dest, {});
        ASSERT_FALSE(again.Err) << again.Err.Message();
        ExpectImportedOnce(again_dest);
      });
}

}  // namespace
}  // namespace quillmar::session::recovery
