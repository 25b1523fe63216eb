// The writing tools against a workspace that changes under them: a folder
// swapped with a link into the program's session data between any two
// steps of a call, or by a thread that swaps it all the time, must never
// let a byte land in that data; git's control files are refused to every
// writing tool; one call of a writing tool that previews resolves its path
// once; and one write_file call decodes its arguments once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/path.h"
#include "proc/look_path.h"
#include "testing/temp_dir.h"
#include "tool/blocked.h"
#include "tool/call_arguments.h"
#include "tool/builtin/delete_range.h"
#include "tool/builtin/delete_symbol.h"
#include "tool/builtin/edit_file.h"
#include "tool/builtin/grep.h"
#include "tool/builtin/move_file.h"
#include "tool/builtin/multi_edit.h"
#include "tool/builtin/notebook_edit.h"
#include "tool/builtin/read_file.h"
#include "tool/builtin/write_file.h"
#include "tool/argument_validation.h"
#include "tool/capabilities.h"
#include "workspace/real_path.h"
#include "workspace/step_hook.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotebook =
    R"({"cells":[{"cell_type":"code","id":"c1","metadata":{},"outputs":[],)"
    R"("execution_count":null,"source":["old"]}],"metadata":{},"nbformat":4,"nbformat_minor":5})";

// The files every writing tool edits: the same names and bytes in the
// workspace folder and in the guarded sessions folder, so that a call
// redirected into the sessions folder would succeed there.
const std::map<std::string, std::string>& Files() {
  static const std::map<std::string, std::string> kFiles = {
      {"x.txt", "keep\nold\nend\n"},
      {"x.go", "package p\n\nfunc Old() {}\n"},
      {"x.ipynb", std::string(kNotebook)},
  };
  return kFiles;
}

// One writing tool's call on folder dir ("ws/d"), relative to the root.
struct WriterCall {
  std::string Tool;
  std::function<ToolPtr(const WorkspaceFrame&, const Workspace&)> Make;
  std::function<std::string(const std::string& dir)> Args;
};

template <class T>
ToolPtr Make(const WorkspaceFrame& frame, const Workspace& ws) {
  return T().ForWorkspace(frame, ws);
}

std::vector<WriterCall> WriterCalls() {
  using nlohmann::json;
  return {
      {"write_file", &Make<WriteFileTool>,
       [](const std::string& d) {
         return json{{"path", d + "/x.txt"}, {"content", "new\n"}}.dump();
       }},
      {"write_file (new file)", &Make<WriteFileTool>,
       [](const std::string& d) {
         return json{{"path", d + "/sub/n.txt"}, {"content", "new\n"}}.dump();
       }},
      {"edit_file", &Make<EditFileTool>,
       [](const std::string& d) {
         return json{{"path", d + "/x.txt"}, {"old_string", "old"}, {"new_string", "new"}}.dump();
       }},
      {"multi_edit", &Make<MultiEditTool>,
       [](const std::string& d) {
         return json{{"path", d + "/x.txt"},
                     {"edits", json::array({{{"old_string", "old"}, {"new_string", "new"}}})}}
             .dump();
       }},
      {"delete_range", &Make<DeleteRangeTool>,
       [](const std::string& d) {
         return json{{"path", d + "/x.txt"}, {"start_anchor", "old"}, {"end_anchor", "old"}}.dump();
       }},
      {"delete_symbol", &Make<DeleteSymbol>,
       [](const std::string& d) {
         return json{{"path", d + "/x.go"}, {"name", "Old"}}.dump();
       }},
      {"notebook_edit", &Make<NotebookEditTool>,
       [](const std::string& d) {
         return json{{"path", d + "/x.ipynb"}, {"cell_number", 0}, {"new_source", "new"}}.dump();
       }},
      {"move_file", &Make<MoveFileTool>,
       [](const std::string& d) {
         return json{{"source_path", d + "/x.txt"}, {"destination_path", d + "/moved.txt"}}.dump();
       }},
      {"move_file (into a new folder)", &Make<MoveFileTool>,
       [](const std::string& d) {
         return json{{"source_path", "ws/e/x.txt"}, {"destination_path", d + "/sub/moved.txt"}}
             .dump();
       }},
  };
}

// Every file below dir with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    out[rel] = e.is_regular_file() ? testing::ReadFile(e.path().string()) : "<folder>";
  }
  return out;
}

// A write root that holds the program's state folder: ws/d is a real
// folder, ws/l a link to state/sessions, and the two can be swapped.
struct RaceFixture {
  testing::TempDir Tmp;
  std::string Root, Sessions, Folder, Link;
  Workspace Ws;
  std::optional<WorkspaceFrame> Frame;

  RaceFixture() {
    Root = *base::EvalSymlinks(Tmp.Path().string());
    std::string state = Root + "/state";
    Sessions = state + "/sessions";
    Folder = Root + "/ws/d";
    Link = Root + "/ws/l";
    fs::create_directories(Sessions);
    fs::create_directories(Folder);
    fs::create_directories(Root + "/ws/e");
    for (const auto& [name, bytes] : Files()) {
      Put(Folder + "/" + name, bytes);
      Put(Sessions + "/" + name, bytes);
      Put(Root + "/ws/e/" + name, bytes);
    }
    fs::create_directory_symlink(Sessions, Link);
    Ws.WorkDir = Root;
    Ws.Guard = SessionDataGuard::New({state, {}, {}}, {});
    auto frame = WorkspaceFrame::New(Ws);
    EXPECT_TRUE(frame) << frame.error().Message();
    Frame = std::move(*frame);
  }
  static void Put(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Exchanges the folder and the link (each takes the other's name).
  bool Swap() const {
    return ::renameat2(AT_FDCWD, Folder.c_str(), AT_FDCWD, Link.c_str(), RENAME_EXCHANGE) == 0;
  }
  bool Swapped() const { return fs::is_symlink(Folder); }
};

struct StepHookReset {
  ~StepHookReset() { workspace::detail::SetStepHookForTesting(nullptr); }
};

// The steps a call announces; a swap at each one, for every writing tool,
// from the folder to the link and from the link back to the folder.
TEST(ConfinementRaceTest, AFolderSwappedForALinkAtAnyStepNeverWritesIntoSessionData) {
  const std::vector<std::string> steps = {"real",  "resolved", "judged",  "read",
                                          "write", "rename",   "renaming"};
  StepHookReset reset;
  for (const auto& call : WriterCalls()) {
    for (const auto& step : steps) {
      for (bool link_first : {false, true}) {
        SCOPED_TRACE(call.Tool + ", swap at " + step + (link_first ? " from the link" : ""));
        RaceFixture fx;
        auto before = Snapshot(fx.Sessions);
        if (link_first) ASSERT_TRUE(fx.Swap());
        ToolPtr tool = call.Make(*fx.Frame, fx.Ws);
        bool swapped = false;
        workspace::detail::SetStepHookForTesting([&](std::string_view at) {
          if (at == step && !swapped) swapped = fx.Swap();
        });
        auto out = tool->Execute(base::Background(), call.Args("ws/d"));
        workspace::detail::SetStepHookForTesting(nullptr);
        EXPECT_EQ(Snapshot(fx.Sessions), before)
            << "the call wrote into session data: " << (out ? *out : out.error().Message());
      }
    }
  }
}

TEST(ConfinementRaceTest, AThreadSwappingAllTheTimeNeverLetsAWriteIntoSessionData) {
  // Bounded by calls (ten thousand in all), not by time: whatever the
  // machine's load, the swaps fall somewhere among the calls, and no
  // placement may leak a write.
  const int calls_per_tool = 10'000 / static_cast<int>(WriterCalls().size()) + 1;
  for (const auto& call : WriterCalls()) {
    SCOPED_TRACE(call.Tool);
    RaceFixture fx;
    auto before = Snapshot(fx.Sessions);
    ToolPtr tool = call.Make(*fx.Frame, fx.Ws);
    ToolPtr restore = Make<WriteFileTool>(*fx.Frame, fx.Ws);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load(std::memory_order_relaxed)) (void)fx.Swap();
    });
    // Every other call is previewed first, as the pipeline does: its
    // execution then writes beneath the handle the preview resolved.
    auto* previewer = dynamic_cast<const Previewer*>(tool.get());
    for (int i = 0; i < calls_per_tool; ++i) {
      const std::string args = call.Args("ws/d");
      if (previewer != nullptr && i % 2 == 1) (void)previewer->Preview(base::Background(), args);
      (void)tool->Execute(base::Background(), args);
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(Snapshot(fx.Sessions), before) << "a call wrote into session data";
  }
}

// A repository in the workspace: its hooks, configuration, pointers to
// other git folders, a submodule's git folder, attributes and the hooks
// folder its configuration names.
struct GitFixture {
  testing::TempDir Tmp;
  std::string Root;
  Workspace Ws;
  std::optional<WorkspaceFrame> Frame;

  GitFixture() {
    Root = *base::EvalSymlinks(Tmp.Path().string());
    for (const char* dir : {".git/objects", ".git/hooks", ".git/info", ".git/modules/sub/hooks",
                            ".git/worktrees/wt", "wt", "githooks", "src"}) {
      fs::create_directories(Root + "/" + dir);
    }
    RaceFixture::Put(Root + "/.git/HEAD", "ref: refs/heads/main\n");
    RaceFixture::Put(Root + "/.git/config", "[core]\n\thooksPath = githooks\nold\n");
    for (const char* file :
         {".git/hooks/pre-commit", ".git/info/attributes", ".git/modules/sub/config",
          ".git/worktrees/wt/commondir", "githooks/pre-push", "src/x.txt"}) {
      RaceFixture::Put(Root + "/" + file, "old\n");
    }
    RaceFixture::Put(Root + "/wt/.git", "gitdir: ../.git/worktrees/wt\n");
    Ws.WorkDir = Root;
    auto frame = WorkspaceFrame::New(Ws);
    EXPECT_TRUE(frame) << frame.error().Message();
    Frame = std::move(*frame);
  }
};

TEST(GitControlFilesTest, EveryWritingToolIsRefusedAndReadingStaysAllowed) {
  using nlohmann::json;
  const std::vector<std::string> paths = {
      ".git/hooks/pre-commit",
      ".git/hooks/post-checkout",
      ".git/config",
      ".git/config.worktree",
      ".git/commondir",
      ".git/info/attributes",
      ".git/modules/sub/config",
      ".git/modules/sub/hooks/x",
      ".git/worktrees/wt/commondir",
      "wt/.git",
      "src/.git",
      "githooks/pre-push",
  };
  struct Writer {
    std::string Tool;
    std::function<ToolPtr(const WorkspaceFrame&, const Workspace&)> Make;
    std::function<std::string(const std::string& path)> Args;
  };
  const std::vector<Writer> writers = {
      {"write_file", &Make<WriteFileTool>,
       [](const std::string& p) {
         return json{{"path", p}, {"content", "x"}}.dump();
       }},
      {"edit_file", &Make<EditFileTool>,
       [](const std::string& p) {
         return json{{"path", p}, {"old_string", "old"}, {"new_string", "x"}}.dump();
       }},
      {"multi_edit", &Make<MultiEditTool>,
       [](const std::string& p) {
         return json{{"path", p},
                     {"edits", json::array({{{"old_string", "old"}, {"new_string", "x"}}})}}
             .dump();
       }},
      {"delete_range", &Make<DeleteRangeTool>,
       [](const std::string& p) {
         return json{{"path", p}, {"start_anchor", "old"}, {"end_anchor", "old"}}.dump();
       }},
      {"delete_symbol", &Make<DeleteSymbol>,
       [](const std::string& p) {
         return json{{"path", p}, {"name", "Old"}}.dump();
       }},
      {"notebook_edit", &Make<NotebookEditTool>,
       [](const std::string& p) {
         return json{{"path", p}, {"cell_number", 0}, {"new_source", "x"}}.dump();
       }},
      {"move_file (into)", &Make<MoveFileTool>,
       [](const std::string& p) {
         return json{{"source_path", "src/x.txt"}, {"destination_path", p}}.dump();
       }},
      {"move_file (out of)", &Make<MoveFileTool>,
       [](const std::string& p) {
         return json{{"source_path", p}, {"destination_path", "src/out.txt"}}.dump();
       }},
  };
  for (const auto& writer : writers) {
    for (const auto& path : paths) {
      SCOPED_TRACE(writer.Tool + " " + path);
      GitFixture fx;
      auto before = Snapshot(fx.Root);
      ToolPtr tool = writer.Make(*fx.Frame, fx.Ws);
      auto out = tool->Execute(base::Background(), writer.Args(path));
      ASSERT_FALSE(out) << *out;
      auto blocked = BlockedMessage(out.error());
      ASSERT_TRUE(blocked.has_value()) << out.error().Message();
      EXPECT_TRUE(blocked->starts_with("blocked: path ")) << *blocked;
      EXPECT_EQ(Snapshot(fx.Root), before);
    }
  }
  GitFixture fx;
  ToolPtr reader = Make<ReadFileTool>(*fx.Frame, fx.Ws);
  auto read = reader->Execute(base::Background(), json{{"path", ".git/config"}}.dump());
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_NE(read->find("hooksPath = githooks"), std::string::npos) << *read;
  // Git's other files are ordinary: an object, or a file beside .git.
  ToolPtr writer = Make<WriteFileTool>(*fx.Frame, fx.Ws);
  for (const char* ok : {".git/objects/ab", "src/.gitignore", ".git/HEAD.lock"}) {
    auto out = writer->Execute(base::Background(), json{{"path", ok}, {"content", "x"}}.dump());
    EXPECT_TRUE(out) << ok << ": " << out.error().Message();
  }
}

// Hard links in the workspace to a file the read rules forbid: one to the
// program's credentials file reads as missing; where a forbidden root lies
// on the same file system, a file with several links is refused with a
// reason; a file with one link reads as usual.
std::string Ripgrep() {
  base::Result<std::string> rg = proc::LookPath("rg");
  return rg ? *rg : "";
}

TEST(HardLinkReadTest, AnotherNameOfAForbiddenFileIsNotRead) {
  using nlohmann::json;
  testing::TempDir tmp;
  const std::string base = *base::EvalSymlinks(tmp.Path().string());
  const std::string home = base + "/home", ws = base + "/ws", priv = base + "/private";
  for (const auto& d : {home, ws, priv}) fs::create_directories(d);
  RaceFixture::Put(home + "/.env", "API_KEY=sk-secret\n");
  RaceFixture::Put(priv + "/key.txt", "private-secret\n");
  RaceFixture::Put(ws + "/plain.txt", "plain-secret\n");
  fs::create_hard_link(home + "/.env", ws + "/env-link.txt");
  fs::create_hard_link(priv + "/key.txt", ws + "/key-link.txt");

  struct Case {
    std::string Name;
    bool Forbid;  // a forbidden read root on the file system
    std::string File, Want;
  };
  const std::vector<Case> cases = {
      {"a link to the credentials file", false, "env-link.txt", "missing"},
      {"a link into a forbidden root", true, "key-link.txt", "refused"},
      {"a file with one link", true, "plain.txt", "read"},
      {"several links, no forbidden root", false, "key-link.txt", "read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Workspace w;
    w.WorkDir = ws;
    if (c.Forbid) w.ForbidRoots = {priv};
    w.Guard = SessionDataGuard::New({"", home, {}}, {});
    auto frame = WorkspaceFrame::New(w);
    ASSERT_TRUE(frame) << frame.error().Message();
    ToolPtr reader = Make<ReadFileTool>(*frame, w);
    ToolPtr grep = GrepTool().ForWorkspace(*frame, w);
    // ripgrep, where it is installed, names the files; what is read of them
    // passes the same check.
    w.RgPath = Ripgrep();
    ToolPtr rg_grep = GrepTool().ForWorkspace(*frame, w);
    ToolPtr editor = Make<EditFileTool>(*frame, w);
    auto read = reader->Execute(base::Background(), json{{"path", c.File}}.dump());
    auto found =
        grep->Execute(base::Background(), json{{"pattern", "secret"}, {"path", c.File}}.dump());
    for (const ToolPtr& engine : {grep, rg_grep}) {
      for (const std::string& where : {c.File, std::string(".")}) {
        auto searched =
            engine->Execute(base::Background(), json{{"pattern", "secret"}, {"path", where}}.dump());
        bool shown = searched && searched->find(c.File + ":1:") != std::string::npos;
        EXPECT_EQ(shown, c.Want == "read")
            << where << " through " << engine->Description() << ": "
            << (searched ? *searched : searched.error().Message());
      }
    }
    auto edit = editor->Execute(
        base::Background(),
        json{{"path", c.File}, {"old_string", "secret"}, {"new_string", "x"}}.dump());
    if (c.Want == "read") {
      ASSERT_TRUE(read) << read.error().Message();
      EXPECT_NE(read->find("secret"), std::string::npos);
      EXPECT_TRUE(edit) << edit.error().Message();
      continue;
    }
    ASSERT_FALSE(read) << *read;
    if (c.Want == "missing") {
      EXPECT_TRUE(base::Is(read.error(), base::kErrNotExist)) << read.error().Message();
    } else {
      EXPECT_NE(read.error().Message().find("hard links"), std::string::npos)
          << read.error().Message();
    }
    EXPECT_TRUE(!found || found->find("secret") == std::string::npos) << *found;
    EXPECT_FALSE(edit);
  }
  EXPECT_EQ(testing::ReadFile(home + "/.env"), "API_KEY=sk-secret\n");
  EXPECT_EQ(testing::ReadFile(priv + "/key.txt"), "private-secret\n");
}

TEST(WriteFileCostTest, OneCallResolvesItsPathOnceAndDecodesItsArgumentsOnce) {
  RaceFixture fx;
  ToolPtr tool = Make<WriteFileTool>(*fx.Frame, fx.Ws);
  // A text no earlier call parsed.
  const std::string content = "text " + base::RandomHex(8);
  const std::string args =
      nlohmann::json{{"path", "ws/d/sub/new.txt"}, {"content", content}}.dump();
  const uint64_t parses = tool::detail::CallArgParsesForTesting();
  // The pipeline's order: the schema check, the declaration and the
  // preview, then the call.
  base::Result<ArgumentCheck> check = ValidateArguments(*tool, args);
  ASSERT_TRUE(check && check->Violations.empty());
  auto* declarer = dynamic_cast<const WriteAccessDeclarer*>(tool.get());
  auto* previewer = dynamic_cast<const Previewer*>(tool.get());
  ASSERT_TRUE(declarer != nullptr && previewer != nullptr);
  const uint64_t resolutions = workspace::detail::ResolutionsForTesting();
  ASSERT_TRUE(declarer->DeclareWriteAccess(args));
  ASSERT_TRUE(previewer->Preview(base::Background(), args));
  auto out = tool->Execute(base::Background(), args);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(workspace::detail::ResolutionsForTesting() - resolutions, 1u);
  EXPECT_EQ(tool::detail::CallArgParsesForTesting() - parses, 1u);
  EXPECT_EQ(testing::ReadFile(fx.Folder + "/sub/new.txt"), content);
}

// Every writing tool that previews: the execution writes beneath the
// handle its preview resolved, judged again, so one call resolves its path
// once; a folder swapped for a link into session data between the preview
// and the execution neither redirects the write nor lets a byte land there.
TEST(PreviewedHandleTest, TheExecutionWritesWhereThePreviewResolved) {
  for (const auto& call : WriterCalls()) {
    SCOPED_TRACE(call.Tool);
    for (bool swap : {false, true}) {
      SCOPED_TRACE(swap ? "swapped after the preview" : "unswapped");
      RaceFixture fx;
      auto before = Snapshot(fx.Sessions);
      ToolPtr tool = call.Make(*fx.Frame, fx.Ws);
      auto* previewer = dynamic_cast<const Previewer*>(tool.get());
      if (previewer == nullptr) break;
      const std::string args = call.Args("ws/d");
      const auto folder_before = Snapshot(fx.Folder);
      const uint64_t resolutions = workspace::detail::ResolutionsForTesting();
      auto preview = previewer->Preview(base::Background(), args);
      ASSERT_TRUE(preview) << preview.error().Message();
      if (swap) ASSERT_TRUE(fx.Swap());
      auto out = tool->Execute(base::Background(), args);
      EXPECT_TRUE(out) << out.error().Message();
      EXPECT_EQ(workspace::detail::ResolutionsForTesting() - resolutions, 1u);
      EXPECT_EQ(Snapshot(fx.Sessions), before) << "the call wrote into session data";
      // The folder the preview judged, under whichever name it has now.
      EXPECT_NE(Snapshot(swap ? fx.Link : fx.Folder), folder_before) << "nothing was written";
    }
  }
}

// Every writing tool: the declaration, the preview and the execution of one
// call share one decode of its arguments.
TEST(WriteFileCostTest, EveryWritingToolDecodesACallsArgumentsOnce) {
  for (const auto& call : WriterCalls()) {
    SCOPED_TRACE(call.Tool);
    RaceFixture fx;
    ToolPtr tool = call.Make(*fx.Frame, fx.Ws);
    // A member the tools ignore makes the text one no earlier call parsed.
    std::string args = call.Args("ws/d");
    args.insert(1, "\"unread\":\"" + base::RandomHex(8) + "\",");
    const uint64_t parses = tool::detail::CallArgParsesForTesting();
    if (auto* declarer = dynamic_cast<const WriteAccessDeclarer*>(tool.get())) {
      auto declared = declarer->DeclareWriteAccess(args);
      EXPECT_TRUE(declared) << declared.error().Message();
    }
    if (auto* previewer = dynamic_cast<const Previewer*>(tool.get())) {
      auto preview = previewer->Preview(base::Background(), args);
      EXPECT_TRUE(preview) << preview.error().Message();
    }
    auto out = tool->Execute(base::Background(), args);
    EXPECT_TRUE(out) << out.error().Message();
    EXPECT_EQ(tool::detail::CallArgParsesForTesting() - parses, 1u);
  }
}

}  // namespace
}  // namespace quillmar::tool::builtin
