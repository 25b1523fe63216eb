#include "tool/builtin/move_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "fileutil/file_ops.h"
#include "testing/fsfault/faulty_file_ops.h"
#include "testing/temp_dir.h"
#include "workspace/session_guard.h"
#include "workspace/step_hook.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  testing::TempDir Tmp;
  std::string Root;

  Fixture() {
    Root = *base::EvalSymlinks(Tmp.Path().string()) + "/w";
    fs::create_directories(Root);
  }
  MoveFileTool Tool(std::vector<std::string> extra_roots = {}) const {
    Workspace ws;
    ws.WorkDir = Root;
    ws.WriteRoots = {Root};
    for (auto& r : extra_roots) ws.WriteRoots.push_back(r);
    auto frame = WorkspaceFrame::New(ws);
    EXPECT_TRUE(frame) << frame.error().Message();
    return MoveFileTool(*frame);
  }
  std::string Put(const std::string& name, std::string_view bytes) const {
    return Tmp.WriteFile("w/" + name, bytes);
  }
  std::string Path(const std::string& name) const { return Root + "/" + name; }
};

std::string Move(const MoveFileTool& tool, std::string_view from, std::string_view to) {
  auto out = tool.Execute(base::Background(),
                          nlohmann::json{{"source_path", from}, {"destination_path", to}}.dump());
  return out ? *out : "error: " + out.error().Message();
}

TEST(MoveFileToolTest, MovesFilesAndSaysWhatHappened) {
  Fixture fx;
  MoveFileTool tool = fx.Tool();
  fx.Put("a.txt", "A");
  fx.Put("b.txt", "B");
  fx.Put("src/c.txt", "C");
  fs::create_directories(fx.Path("dir"));
  struct Case {
    std::string Name, From, To, Want;
  };
  const std::vector<Case> cases = {
      {"rename", "a.txt", "a2.txt", "moved " + fx.Path("a.txt") + " to " + fx.Path("a2.txt")},
      {"missing folders are created", "a2.txt", "x/y/a.txt",
       "moved " + fx.Path("a2.txt") + " to " + fx.Path("x/y/a.txt")},
      {"a relative destination is taken against the workspace", "src/c.txt", "c.txt",
       "moved " + fx.Path("src/c.txt") + " to " + fx.Path("c.txt")},
      {"onto itself", "b.txt", "./b.txt",
       fx.Path("b.txt") + " is already at " + fx.Path("b.txt") + "; no changes made"},
      {"onto another file", "b.txt", "c.txt",
       "error: destination " + fx.Path("c.txt") + " already exists"},
      {"onto a folder", "b.txt", "dir", "error: destination " + fx.Path("dir") + " already exists"},
      {"a folder", "dir", "dir2",
       "error: " + fx.Path("dir") + " is a directory; move_file only moves files"},
      {"missing source", "gone.txt", "g.txt",
       "error: stat " + fx.Path("gone.txt") + ": no such file or directory"},
      {"empty source", "", "g.txt", "error: source_path is required"},
      {"empty destination", "b.txt", "", "error: destination_path is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(Move(tool, c.From, c.To), c.Want) << c.Name;
  EXPECT_EQ(testing::ReadFile(fx.Path("x/y/a.txt")), "A");
  EXPECT_EQ(testing::ReadFile(fx.Path("c.txt")), "C");
  EXPECT_EQ(testing::ReadFile(fx.Path("b.txt")), "B");
  EXPECT_FALSE(fs::exists(fx.Path("a.txt")));
  EXPECT_FALSE(fs::exists(fx.Path("src/c.txt")));

  auto declared = tool.DeclareWriteAccess(R"({"source_path":"src/a","destination_path":"b"})");
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->Directories, (std::vector<std::string>{fx.Path("src"), fx.Root}));
}

TEST(MoveFileToolTest, BothEndsMustBeWritable) {
  Fixture fx;
  MoveFileTool tool = fx.Tool();
  const std::string outside = fx.Tmp.Path().string() + "/outside.txt";
  fx.Tmp.WriteFile("outside.txt", "O");
  fx.Put("in.txt", "I");
  auto refusal = [&](const std::string& path) {
    return "error: path " + base::Quote(path) +
           " is outside the writable roots (writes are confined to " + fx.Root +
           "); write inside the workspace or a configured allow_write root, or widen [sandbox] "
           "workspace_root / allow_write in quillmar.toml";
  };
  EXPECT_EQ(Move(tool, outside, "moved.txt"), refusal(outside));
  EXPECT_EQ(Move(tool, "in.txt", outside + "2"), refusal(outside + "2"));
  // A folder of the workspace that links outside does not carry a move out.
  ASSERT_EQ(::symlink(fx.Tmp.Path().c_str(), fx.Path("out").c_str()), 0);
  EXPECT_NE(Move(tool, "in.txt", "out/escaped.txt").find("outside the writable roots"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(fx.Tmp.Path() / "escaped.txt"));
  EXPECT_EQ(testing::ReadFile(fx.Path("in.txt")), "I");
}

// Another link of the same file: a plain rename would succeed and change
// nothing, leaving the source where it was.
TEST(MoveFileToolTest, AMoveOntoAnotherLinkOfTheSameFileRemovesTheSource) {
  Fixture fx;
  MoveFileTool tool = fx.Tool();
  fx.Put("one.txt", "same");
  ASSERT_EQ(::link(fx.Path("one.txt").c_str(), fx.Path("two.txt").c_str()), 0);
  EXPECT_EQ(Move(tool, "one.txt", "two.txt"),
            "moved " + fx.Path("one.txt") + " to " + fx.Path("two.txt"));
  EXPECT_FALSE(fs::exists(fx.Path("one.txt")));
  EXPECT_EQ(testing::ReadFile(fx.Path("two.txt")), "same");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(fx.Root)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"two.txt"}) << "no temporary name is left behind";

  // The same entry reached through a linked folder is not moved at all.
  fs::create_directories(fx.Path("real"));
  fx.Put("real/f.txt", "F");
  ASSERT_EQ(::symlink("real", fx.Path("alias").c_str()), 0);
  EXPECT_EQ(
      Move(tool, "alias/f.txt", "real/f.txt"),
      fx.Path("alias/f.txt") + " is already at " + fx.Path("real/f.txt") + "; no changes made");
  EXPECT_EQ(testing::ReadFile(fx.Path("real/f.txt")), "F");
}

TEST(MoveFileToolTest, ADestinationThatAppearsAfterTheCheckIsNeverOverwritten) {
  Fixture fx;
  MoveFileTool tool = fx.Tool();
  fx.Put("mine.txt", "mine");
  detail::SetAfterMoveCheckForTesting([&] { fx.Put("late/theirs.txt", "theirs"); });
  std::string got = Move(tool, "mine.txt", "late/theirs.txt");
  detail::SetAfterMoveCheckForTesting(nullptr);
  EXPECT_EQ(got, "error: destination " + fx.Path("late/theirs.txt") + " already exists");
  EXPECT_EQ(testing::ReadFile(fx.Path("late/theirs.txt")), "theirs");
  EXPECT_EQ(testing::ReadFile(fx.Path("mine.txt")), "mine");
}

// The entry renamed is the one judged: a folder (or another file) put in
// the source's place after the check is found right before the rename, or
// right after it, and then the rename is undone.
TEST(MoveFileToolTest, AnEntrySwappedInForTheSourceIsNeverMoved) {
  struct Case {
    std::string Name;
    bool BeforeTheLastCheck;  // else between the last check and the rename
    bool Folder;
  };
  const std::vector<Case> cases = {
      {"a folder, after the check", true, true},
      {"a folder, right before the rename", false, true},
      {"another file, right before the rename", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture fx;
    MoveFileTool tool = fx.Tool();
    fx.Put("x.jsonl", "mine");
    auto swap = [&] {
      fs::rename(fx.Path("x.jsonl"), fx.Path("aside.jsonl"));
      if (c.Folder) {
        fx.Put("x.jsonl/sessions/evil.jsonl", "planted");
      } else {
        fx.Put("x.jsonl", "theirs");
      }
    };
    bool swapped = false;
    auto once = [&] {
      if (!swapped) swap();
      swapped = true;
    };
    if (c.BeforeTheLastCheck) {
      detail::SetAfterMoveCheckForTesting(once);
    } else {
      workspace::detail::SetStepHookForTesting([&](std::string_view step) {
        if (step == "renaming") once();
      });
    }
    std::string got = Move(tool, "x.jsonl", "p/x.jsonl");
    detail::SetAfterMoveCheckForTesting(nullptr);
    workspace::detail::SetStepHookForTesting(nullptr);
    EXPECT_EQ(got,
              "error: " + fx.Path("x.jsonl") + " changed after it was checked; nothing was moved");
    EXPECT_FALSE(fs::exists(fx.Path("p/x.jsonl")));
    EXPECT_EQ(fs::is_directory(fx.Path("x.jsonl")), c.Folder) << "the swapped-in entry is back";
    EXPECT_EQ(testing::ReadFile(fx.Path("aside.jsonl")), "mine");
  }
}

// Moving a file makes its content readable elsewhere: a source under a
// forbidden read root is answered like a missing file and stays put.
TEST(MoveFileToolTest, ASourceTheReadRulesForbidStaysWhereItIs) {
  Fixture fx;
  fx.Put("private/key.txt", "secret");
  Workspace ws;
  ws.WorkDir = fx.Root;
  ws.WriteRoots = {fx.Root};
  ws.ForbidRoots = {fx.Path("private")};
  auto frame = WorkspaceFrame::New(ws);
  ASSERT_TRUE(frame) << frame.error().Message();
  MoveFileTool tool(*frame);
  EXPECT_EQ(Move(tool, "private/key.txt", "key.txt"),
            "error: open " + fx.Path("private/key.txt") + ": no such file or directory");
  EXPECT_EQ(testing::ReadFile(fx.Path("private/key.txt")), "secret");
  EXPECT_FALSE(fs::exists(fx.Path("key.txt")));
}

// The program's own data is neither a source nor a destination, whichever
// end names it and however: directly, through a link, or as a folder of it.
TEST(MoveFileToolTest, SessionDataAndBoundaryFilesAreNeitherEnd) {
  Fixture fx;
  const std::string state = fx.Path("state");
  fx.Put("state/sessions/s.jsonl", "{}\n");
  fx.Put("state/settings.json", "{}");
  fx.Put("a.txt", "A");
  ASSERT_EQ(::symlink(fx.Path("state/sessions").c_str(), fx.Path("l").c_str()), 0);
  Workspace ws;
  ws.WorkDir = fx.Root;
  ws.WriteRoots = {fx.Root};
  ws.Guard = workspace::SessionDataGuard::New({state, {}, {fx.Root}}, {});
  auto frame = WorkspaceFrame::New(ws);
  ASSERT_TRUE(frame) << frame.error().Message();
  MoveFileTool tool(*frame);
  struct Case {
    std::string Name, From, To, Refusal;
  };
  const std::vector<Case> cases = {
      {"into the sessions folder", "a.txt", "state/sessions/evil.jsonl", "session/state data"},
      {"into it through a link", "a.txt", "l/evil.jsonl", "session/state data"},
      {"out of it", "state/sessions/s.jsonl", "taken.jsonl", "session/state data"},
      {"out of it through a link", "l/s.jsonl", "taken.jsonl", "session/state data"},
      {"onto a security boundary file", "a.txt", "state/settings.json.new/../settings.json",
       "security boundary file"},
      {"a security boundary file away", "state/settings.json", "settings.json",
       "security boundary file"},
      {"onto the project's configuration", "a.txt", "quillmar.toml", "decides which code runs"},
  };
  for (const Case& c : cases) {
    std::string got = Move(tool, c.From, c.To);
    EXPECT_NE(got.find(c.Refusal), std::string::npos) << c.Name << ": " << got;
  }
  EXPECT_EQ(testing::ReadFile(fx.Path("a.txt")), "A");
  EXPECT_EQ(testing::ReadFile(fx.Path("state/sessions/s.jsonl")), "{}\n");
  EXPECT_EQ(testing::ReadFile(fx.Path("state/settings.json")), "{}");
  EXPECT_FALSE(fs::exists(fx.Path("state/sessions/evil.jsonl")));
  EXPECT_FALSE(fs::exists(fx.Path("taken.jsonl")));
  EXPECT_FALSE(fs::exists(fx.Path("settings.json")));
  EXPECT_FALSE(fs::exists(fx.Path("quillmar.toml")));
  // A plain move beside them still works: the refusals are the guard's.
  EXPECT_EQ(Move(tool, "a.txt", "b.txt"), "moved " + fx.Path("a.txt") + " to " + fx.Path("b.txt"));
}

// A move to another device copies the file, keeps its permission bits and
// removes the source only once the copy is durable; a failed copy leaves
// only the source.
TEST(MoveFileToolTest, AMoveToAnotherDeviceCopiesDurably) {
  Fixture fx;
  struct stat here {};
  struct stat shm {};
  if (::stat(fx.Root.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second device at /dev/shm";
  }
  char templ[] = "/dev/shm/quillmar-move-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string other = *base::EvalSymlinks(templ);
  struct Cleanup {
    std::string Dir;
    ~Cleanup() { fs::remove_all(Dir); }
  } cleanup{other};
  MoveFileTool tool = fx.Tool({other});

  std::string src = fx.Put("script.sh", "#!/bin/sh\necho hi\n");
  ASSERT_EQ(::chmod(src.c_str(), 0750), 0);
  EXPECT_EQ(Move(tool, "script.sh", other + "/sub/script.sh"),
            "moved " + src + " to " + other + "/sub/script.sh");
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(testing::ReadFile(other + "/sub/script.sh"), "#!/bin/sh\necho hi\n");
  struct stat st {};
  ASSERT_EQ(::stat((other + "/sub/script.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  testing::fsfault::FaultyFileOps faulty;
  fileutil::ScopedDefaultFileOps scoped(faulty);
  for (auto kind : {testing::fsfault::FileOpKind::kWrite, testing::fsfault::FileOpKind::kFsync}) {
    fx.Put("data.bin", std::string(100000, 'd'));
    faulty.Arm({1, kind, testing::fsfault::FaultType::kEio});
    std::string got = Move(tool, "data.bin", other + "/data.bin");
    EXPECT_TRUE(
        got.starts_with("error: move " + fx.Path("data.bin") + " to " + other + "/data.bin: "))
        << got;
    EXPECT_TRUE(faulty.Fired());
    EXPECT_FALSE(fs::exists(other + "/data.bin")) << "the partial copy is removed";
    EXPECT_EQ(fs::file_size(fx.Path("data.bin")), 100000u) << "the source stays";
  }
  // A link is not copied across devices as the file it names.
  faulty.Disarm();
  fx.Put("target.txt", "t");
  ASSERT_EQ(::symlink("target.txt", fx.Path("link.txt").c_str()), 0);
  EXPECT_EQ(Move(tool, "link.txt", other + "/link.txt"),
            "error: move " + fx.Path("link.txt") + " to " + other +
                "/link.txt: cross-filesystem fallback only supports regular files");
  EXPECT_TRUE(fs::is_symlink(fx.Path("link.txt")));
}

}  // namespace
}  // namespace quillmar::tool::builtin
