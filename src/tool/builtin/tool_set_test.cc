#include "tool/builtin/tool_set.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.h"
#include "testing/temp_dir.h"
#include "tool/builtin/bash.h"
#include "tool/builtin/bgjobs.h"
#include "tool/builtin/codeindex.h"
#include "tool/builtin/completestep.h"
#include "tool/builtin/compress.h"
#include "tool/builtin/delete_range.h"
#include "tool/builtin/delete_symbol.h"
#include "tool/builtin/edit_file.h"
#include "tool/builtin/glob.h"
#include "tool/builtin/grep.h"
#include "tool/builtin/ls.h"
#include "tool/builtin/move_file.h"
#include "tool/builtin/multi_edit.h"
#include "tool/builtin/notebook_edit.h"
#include "tool/builtin/read_file.h"
#include "tool/builtin/todo.h"
#include "tool/builtin/updategoal.h"
#include "tool/builtin/web/web_fetch.h"
#include "tool/builtin/workspace_web_fetch.h"
#include "tool/builtin/write_file.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;

class PlainTool : public Tool {
 public:
  explicit PlainTool(std::string name) : name_(std::move(name)) {}
  std::string Description() const override { return ""; }
  base::Result<std::string> Execute(const base::Context&, std::string_view) const override {
    return name_;
  }
  std::string Name() const override { return name_; }
  bool ReadOnly() const override { return false; }
  std::string Schema() const override { return R"({"type":"object"})"; }

 private:
  std::string name_;
};

// A writer that answers with the write check of its path argument.
class Writer : public PlainTool, public WorkspaceBound, public WriteRootSetBindable {
 public:
  explicit Writer(std::string name, std::optional<WorkspaceFrame> frame = std::nullopt)
      : PlainTool(std::move(name)), frame_(std::move(frame)) {}
  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace&) const override {
    return std::make_shared<Writer>(Name(), frame);
  }
  ToolPtr WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const override {
    auto copy = std::make_shared<Writer>(*this);
    copy->bound_ = true;
    return copy;
  }
  base::Result<std::string> Execute(const base::Context& ctx,
                                    std::string_view path) const override {
    if (!frame_) return base::Fail(base::New("not bound to a workspace"));
    auto target = frame_->ConfineWriteFor(ctx, path);
    if (!target) return base::Fail(target.error());
    return std::string(bound_ ? "bound " : "unbound ") + target->Real;
  }

 private:
  std::optional<WorkspaceFrame> frame_;
  bool bound_ = false;
};

class Shell : public PlainTool, public ShellWriteRootsNarrowable {
 public:
  explicit Shell(sandbox::Spec spec) : PlainTool("bash"), spec_(std::move(spec)) {}
  base::Result<std::optional<ToolPtr>> WithCallWriteRoots(
      const std::vector<std::string>& roots) const override {
    auto narrowed = NarrowShellWriteRoots(spec_, roots);
    if (!narrowed) return base::Fail(narrowed.error());
    if (!*narrowed) return std::optional<ToolPtr>();
    return std::optional<ToolPtr>(std::make_shared<Shell>(**narrowed));
  }
  const sandbox::Spec& Spec() const { return spec_; }

 private:
  sandbox::Spec spec_;
};

std::vector<std::string> Names(const std::vector<ToolPtr>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t->Name());
  return out;
}

TEST(Tools, BuildsEveryWorkspaceToolFromOneFrame) {
  testing::TempDir tmp;
  std::string base = *base::EvalSymlinks(tmp.Path().string());
  fs::create_directories(base + "/w");
  fs::create_directories(base + "/more");
  std::vector<ToolPtr> builtins = {
      std::make_shared<Writer>("write_file"), std::make_shared<PlainTool>("todo_write"),
      std::make_shared<PlainTool>("bash"), std::make_shared<PlainTool>("grep")};
  auto set = std::make_shared<sandbox::WritableRootSet>(std::vector<std::string>{base + "/w"});
  Workspace ws{.WorkDir = base + "/w", .RootSet = set};

  auto all = Tools(ws, {}, builtins);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(Names(*all), (std::vector<std::string>{"bash", "grep", "todo_write", "write_file"}));
  auto some = Tools(ws, {"grep", "bash", "no_such_tool"}, builtins);
  ASSERT_TRUE(some);
  EXPECT_EQ(Names(*some), (std::vector<std::string>{"bash", "grep"}));

  const ToolPtr& writer = all->back();
  const auto ctx = base::Background();
  EXPECT_EQ(*writer->Execute(ctx, base + "/w/a.txt"), "bound " + base + "/w/a.txt");
  EXPECT_FALSE(writer->Execute(ctx, base + "/more/a.txt"));
  set->GrantSession({base + "/more"});
  EXPECT_TRUE(writer->Execute(ctx, base + "/more/a.txt")) << "a grant counts at the next call";

  // A session without any write root cannot be built.
  auto none = Tools(Workspace{}, {}, builtins);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Message().find("no writable roots"), std::string::npos);
}

// The built-ins of this package as they register, each made for one session
// by Tools: the readers keep out of the forbidden roots, the writers keep to
// the write roots and follow the live root set, the shell runs in the
// working directory.
TEST(Tools, MakesEveryBuiltinForTheSession) {
  testing::TempDir tmp;
  std::string base = *base::EvalSymlinks(tmp.Path().string());
  tmp.WriteFile("w/a.txt", "a\n");
  tmp.WriteFile("w/secret/key.txt", "k\n");
  fs::create_directories(base + "/more");
  std::vector<ToolPtr> builtins = {std::make_shared<WriteFileTool>(),
                                   std::make_shared<ReadFileTool>(),
                                   std::make_shared<MoveFileTool>(),
                                   std::make_shared<ListDirTool>(),
                                   std::make_shared<GlobTool>(),
                                   std::make_shared<GrepTool>(),
                                   std::make_shared<Bash>(),
                                   std::make_shared<BashOutput>(),
                                   std::make_shared<KillShell>(),
                                   std::make_shared<WaitJob>(),
                                   std::make_shared<TodoWrite>(),
                                   std::make_shared<CompleteStep>(),
                                   std::make_shared<UpdateGoal>(),
                                   std::make_shared<CompressContext>(),
                                   std::make_shared<CodeIndex>(),
                                   std::make_shared<DeleteSymbol>(),
                                   std::make_shared<EditFileTool>(),
                                   std::make_shared<MultiEditTool>(),
                                   std::make_shared<DeleteRangeTool>(),
                                   std::make_shared<NotebookEditTool>(),
                                   std::make_shared<WorkspaceWebFetch>()};
  auto set = std::make_shared<sandbox::WritableRootSet>(std::vector<std::string>{base + "/w"});
  Workspace ws{.WorkDir = base + "/w",
               .ForbidRoots = {base + "/w/secret"},
               .RootSet = set,
               .Proxy = {.Mode = "custom", .Url = "http://127.0.0.1:9"}};
  auto tools = Tools(ws, {}, builtins);
  ASSERT_TRUE(tools) << tools.error().Message();
  EXPECT_EQ(Names(*tools), (std::vector<std::string>{
                               "bash",       "bash_output",  "code_index",    "complete_step",
                               "compress",   "delete_range", "delete_symbol", "edit_file",
                               "glob",       "grep",         "kill_shell",    "ls",
                               "move_file",  "multi_edit",   "notebook_edit", "read_file",
                               "todo_write", "update_goal",  "wait",          "web_fetch",
                               "write_file"}));
  auto named = [&](std::string_view name) {
    for (const auto& t : *tools) {
      if (t->Name() == name) return t;
    }
    return ToolPtr();
  };
  auto run = [](const ToolPtr& tool, const std::string& args) {
    auto out = tool->Execute(base::Background(), args);
    return out ? *out : "error: " + out.error().Message();
  };
  EXPECT_EQ(run(named("read_file"), R"({"path":"a.txt"})"), "1→a\n");
  EXPECT_TRUE(run(named("read_file"), R"({"path":"secret/key.txt"})").starts_with("error: read "));
  EXPECT_EQ(run(named("ls"), R"({"path":"secret"})"), "(empty directory)");
  EXPECT_EQ(run(named("grep"), R"({"pattern":"k"})").find("key.txt"), std::string::npos);
  EXPECT_EQ(run(named("glob"), R"({"pattern":"**/*.txt"})").find("key.txt"), std::string::npos);

  const std::string outside = base + "/more/b.txt";
  const std::string write = R"({"path":")" + outside + R"(","content":"b"})";
  EXPECT_NE(run(named("write_file"), write).find("outside the writable roots"), std::string::npos);
  set->GrantSession({base + "/more"});
  EXPECT_EQ(run(named("write_file"), write), "wrote 1 bytes to " + outside)
      << "a grant counts at the next call";
  EXPECT_EQ(
      run(named("move_file"), R"({"source_path":")" + outside + R"(","destination_path":"b.txt"})"),
      "moved " + outside + " to " + base + "/w/b.txt");

  // The web tool carries the session's proxy settings.
  const auto* fetch = dynamic_cast<const web::WebFetch*>(named("web_fetch").get());
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(fetch->Options().Proxy.Mode, "custom");
  EXPECT_EQ(fetch->Options().Proxy.Url, "http://127.0.0.1:9");

  const auto* bash = dynamic_cast<const Bash*>(named("bash").get());
  ASSERT_NE(bash, nullptr);
  EXPECT_EQ(bash->Setup().WorkDir, base + "/w");
  EXPECT_EQ(bash->Setup().RootSet, set);
  EXPECT_TRUE(bash->Setup().Shell.Path.empty()) << "resolved when first needed";
}

TEST(RebindBashWriteRoots, NarrowsOnlyShellsThatCan) {
  testing::TempDir tmp;
  std::string base = *base::EvalSymlinks(tmp.Path().string());
  fs::create_directories(base + "/w/sub");
  auto plain = RebindBashWriteRoots(std::make_shared<PlainTool>("bash"), {base + "/w/sub"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_value());

  auto off = std::make_shared<Shell>(sandbox::Spec{.Mode = "off"});
  auto kept = RebindBashWriteRoots(off, {base + "/w/sub"});
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->has_value());

  auto enforce =
      std::make_shared<Shell>(sandbox::Spec{.Mode = "enforce", .WriteRoots = {base + "/w"}});
  auto narrowed = RebindBashWriteRoots(enforce, {base + "/w/sub"});
  ASSERT_TRUE(narrowed);
  ASSERT_TRUE(narrowed->has_value());
  const auto* shell = dynamic_cast<const Shell*>(narrowed->value().get());
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->Spec().WriteRoots, std::vector<std::string>{base + "/w/sub"});
  EXPECT_FALSE(RebindBashWriteRoots(enforce, {base + "/gone"}));

  EXPECT_EQ(BindWriteRootSet(
                off, std::make_shared<sandbox::WritableRootSet>(std::vector<std::string>{base})),
            off)
      << "a tool that takes no root set is returned as it is";
}

}  // namespace
}  // namespace quillmar::tool::builtin
