#include "tool/builtin/confined_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "testing/temp_dir.h"
#include "tool/builtin/bash.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::vector<ToolPtr>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t->Name());
  return out;
}

std::string Call(const ToolPtr& tool, const std::string& args) {
  auto out = tool->Execute(base::Background(), args);
  return out ? *out : "error: " + out.error().Message();
}

// Changes the process's current directory for one test: tools built
// without a working directory resolve relative paths against it.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~InDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(ConfineWriters, WritersKeepToTheirRootsAndRelativePathsToTheCurrentFolder) {
  testing::TempDir tmp;
  const std::string base = *base::EvalSymlinks(tmp.Path().string());
  fs::create_directories(base + "/w");
  auto writers = ConfineWriters({base + "/w"}, {}, {});
  ASSERT_TRUE(writers) << writers.error().Message();
  EXPECT_EQ(Names(*writers),
            (std::vector<std::string>{"write_file", "edit_file", "multi_edit", "move_file",
                                      "notebook_edit", "delete_range", "delete_symbol"}));
  const ToolPtr& write = (*writers)[0];
  const ToolPtr& move = (*writers)[3];

  InDirectory here(base + "/w");
  EXPECT_EQ(Call(write, R"({"path":"a.txt","content":"A"})"), "wrote 1 bytes to a.txt");
  EXPECT_EQ(testing::ReadFile(base + "/w/a.txt"), "A");
  EXPECT_EQ(Call(move, R"({"source_path":"a.txt","destination_path":"sub/b.txt"})"),
            "moved a.txt to sub/b.txt");
  EXPECT_EQ(testing::ReadFile(base + "/w/sub/b.txt"), "A");
  for (const auto& [tool, args] : std::vector<std::pair<ToolPtr, std::string>>{
           {write, R"({"path":"../out.txt","content":"x"})"},
           {move, R"({"source_path":"sub/b.txt","destination_path":"../out.txt"})"}}) {
    std::string got = Call(tool, args);
    EXPECT_NE(got.find("is outside the writable roots (writes are confined to " + base + "/w)"),
              std::string::npos)
        << tool->Name() << ": " << got;
  }
  EXPECT_FALSE(fs::exists(base + "/out.txt"));

  // No root is a configuration error, and so is a root that is not there.
  auto none = ConfineWriters({}, {}, {});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Message().find("no writable roots"), std::string::npos);
  EXPECT_FALSE(ConfineWriters({base + "/gone"}, {}, {}));
}

TEST(ConfineReaders, ReadersTreatForbiddenPathsAsAbsent) {
  testing::TempDir tmp;
  const std::string base = *base::EvalSymlinks(tmp.Path().string());
  tmp.WriteFile("open/a.txt", "a\n");
  tmp.WriteFile("secret/key.txt", "k\n");
  tmp.WriteFile("open/a.go", "package a\n\nfunc Visible() {}\n");
  tmp.WriteFile("secret/s.go", "package s\n\nfunc Hidden() {}\n");
  ASSERT_EQ(::symlink((base + "/secret/key.txt").c_str(), (base + "/open/alias.txt").c_str()), 0);
  auto readers = ConfineReaders({base + "/secret"});
  ASSERT_TRUE(readers) << readers.error().Message();
  EXPECT_EQ(Names(*readers), (std::vector<std::string>{"read_file", "ls", "glob", "code_index"}));
  const ToolPtr& read = (*readers)[0];
  const ToolPtr& ls = (*readers)[1];
  const ToolPtr& glob = (*readers)[2];

  InDirectory here(base);
  EXPECT_EQ(Call(read, R"({"path":"open/a.txt"})"), "1→a\n");
  EXPECT_EQ(Call(read, R"({"path":"secret/key.txt"})"),
            "error: read secret/key.txt: open secret/key.txt: no such file or directory");
  EXPECT_EQ(Call(read, R"({"path":"open/alias.txt"})"),
            "error: read open/alias.txt: open open/alias.txt: no such file or directory")
      << "a link into a forbidden root is judged by where it points";
  EXPECT_EQ(Call(ls, R"({"path":"secret"})"), "(empty directory)");
  std::string found = Call(glob, R"({"pattern":"**/*.txt"})");
  EXPECT_EQ(found.find("key.txt"), std::string::npos) << found;
  EXPECT_NE(found.find("a.txt"), std::string::npos) << found;
  std::string outline = Call((*readers)[3], R"({"action":"outline","path":"."})");
  EXPECT_NE(outline.find("Visible"), std::string::npos) << outline;
  EXPECT_EQ(outline.find("Hidden"), std::string::npos) << outline;

  auto unrestricted = ConfineReaders({});
  ASSERT_TRUE(unrestricted);
  EXPECT_EQ(Call((*unrestricted)[0], R"({"path":"secret/key.txt"})"), "1→k\n");
}

TEST(ConfineBash, TheShellTakesTheSandboxItsShellAndTheTimeLimit) {
  sandbox::Spec spec{.Mode = "enforce", .WriteRoots = {"/w"}};
  spec.Shell = shells::Shell{shells::ShellKind::kSh, "/bin/sh"};
  auto tool = ConfineBash({}, spec, base::Duration(std::chrono::seconds(7)));
  const auto* bash = dynamic_cast<const Bash*>(tool.get());
  ASSERT_NE(bash, nullptr);
  EXPECT_EQ(bash->Setup().Sandbox, spec);
  EXPECT_EQ(bash->Setup().Shell.Path, "/bin/sh");
  EXPECT_EQ(bash->Setup().Timeout, base::Duration(std::chrono::seconds(7)));
  EXPECT_TRUE(bash->Setup().WorkDir.empty());

  auto plain = ConfineBash({}, sandbox::Spec{.Mode = "off"});
  const auto* resolved = dynamic_cast<const Bash*>(plain.get());
  ASSERT_NE(resolved, nullptr);
  EXPECT_FALSE(resolved->Setup().Shell.Path.empty()) << "the machine's default shell";
  EXPECT_EQ(resolved->Setup().Timeout, base::Duration(0));
}

}  // namespace
}  // namespace quillmar::tool::builtin
