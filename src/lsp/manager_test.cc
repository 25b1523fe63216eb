#include "lsp/manager.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lsp/confined_reader.h"
#include "lsp/lsp_tools.h"
#include "lsp/uri.h"
#include "testing/temp_dir.h"
#include "workspace/real_path.h"

namespace quillmar::lsp {
namespace {

TEST(ColumnOfTest, CountsInTheServersEncoding) {
  struct Case {
    std::string Before;
    int64_t Utf16;
    int64_t Utf8;
  };
  const std::vector<Case> cases = {
      {"", 0, 0}, {"int x = ", 8, 8}, {"é ", 2, 3}, {"😀", 2, 4}, {"\xff", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColumnOf(c.Before, "utf-16"), c.Utf16) << c.Before;
    EXPECT_EQ(ColumnOf(c.Before, "utf-32"), c.Utf16) << c.Before;
    EXPECT_EQ(ColumnOf(c.Before, "utf-8"), c.Utf8) << c.Before;
  }
}

TEST(UriTest, PathsAndFileUris) {
  EXPECT_EQ(PathToUri("/work/a b/x.cc"), "file:///work/a%20b/x.cc");
  EXPECT_EQ(PathToUri("C:\\src\\x.go"), "file:///C:/src/x.go");
  EXPECT_EQ(UriToPath("file:///work/a%20b/x.cc"), "/work/a b/x.cc");
  EXPECT_EQ(UriToPath("file:///C:/src/x.go"), "C:\\src\\x.go");
  EXPECT_EQ(UriToPath("not a uri %"), "not a uri %");
}

TEST(ManagerTest, FindsTheServerByExtension) {
  std::map<std::string, ServerSpec> specs = DefaultSpecs();
  specs["kotlin"].Command = "quillmar-no-such-kotlin-server";
  specs["kotlin"].Fallbacks = {"quillmar-no-such-fallback"};
  specs["empty"] = ServerSpec{.LanguageId = "x", .Extensions = {".nocmd"}};
  specs["dotless"] = ServerSpec{.Command = "clangd", .Extensions = {"zz"}};
  Manager manager("/tmp", specs);
  struct Case {
    std::string Path;
    std::string Error;
  };
  const std::vector<Case> cases = {
      {"/tmp/a.unknown", "no language server configured for .unknown"},
      {"/tmp/Makefile", "no language server configured for "},
      {"/tmp/dir.d/README", "no language server configured for "},
      {"/tmp/a.zz", "no language server configured for .zz"},
      {"/tmp/a.nocmd", "no language server configured for empty files"},
      {"/tmp/a.KT",
       "language server \"quillmar-no-such-kotlin-server\" not found on PATH. Install it: " +
           specs["kotlin"].InstallHint},
  };
  for (const Case& c : cases) {
    auto got = manager.Resolve(c.Path);
    ASSERT_FALSE(got) << c.Path;
    EXPECT_EQ(got.error().Message(), c.Error) << c.Path;
  }
}

class ClangdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("a.cc",
                   "int add(int a, int b) { return a + b; }\n"
                   "int main() { return add(1, 2) + add(3, 4); }\n");
    dir_.WriteFile("bad.cc", "int x = \"s\";\n");
    dir_.WriteFile("secret.cc", "int hidden;\n");
    std::map<std::string, ServerSpec> specs = DefaultSpecs();
    // The fallback is what starts: the configured name is not installed.
    specs["cpp"].Command = "quillmar-no-such-clangd";
    specs["cpp"].Fallbacks = {"clangd-19", "clangd"};
    // The tools read through the file tools' read rules: secret.cc lies in
    // a forbidden root.
    auto secret = workspace::RealPath(dir_.Join("secret.cc"));
    ASSERT_TRUE(secret) << secret.error().Message();
    manager_ = std::make_shared<Manager>(dir_.Path().string(), specs,
                                         ConfinedReader({.ForbidRoots = {*secret}}));
    for (const tool::ToolPtr& t : MakeTools(manager_)) tools_[t->Name()] = t;
  }

  std::string Run(const std::string& name, const nlohmann::json& args) {
    auto got = tools_.at(name)->Execute(base::Background(), args.dump());
    return got ? *got : "error: " + got.error().Message();
  }

  testing::TempDir dir_;
  std::shared_ptr<Manager> manager_;
  std::map<std::string, tool::ToolPtr> tools_;
};

TEST_F(ClangdTest, AnswersQuestionsAboutSymbols) {
  EXPECT_EQ(Run("lsp_definition", {{"file", "a.cc"}, {"line", 2}, {"symbol", "add"}}),
            "1 definition(s):\na.cc:1  int add(int a, int b) { return a + b; }");
  EXPECT_EQ(Run("lsp_references", {{"file", "a.cc"}, {"line", 1}, {"symbol", "add"}}),
            "3 reference(s):\n"
            "a.cc:1  int add(int a, int b) { return a + b; }\n"
            "a.cc:2  int main() { return add(1, 2) + add(3, 4); }\n"
            "a.cc:2  int main() { return add(1, 2) + add(3, 4); }");
  std::string hover = Run("lsp_hover", {{"file", "a.cc"}, {"line", 2}, {"symbol", "add"}});
  EXPECT_NE(hover.find("int add(int a, int b)"), std::string::npos) << hover;
  std::string diagnostics = Run("lsp_diagnostics", {{"file", dir_.Join("bad.cc")}});
  EXPECT_TRUE(
      diagnostics.starts_with("1 diagnostic(s) in bad.cc:\n1:5 error [clang] Cannot initialize"))
      << diagnostics;
  EXPECT_EQ(Run("lsp_diagnostics", {{"file", "a.cc"}}), "no diagnostics for a.cc");
}

TEST_F(ClangdTest, RefusesBadArgumentsAndUnreadableFiles) {
  struct Case {
    std::string Tool;
    nlohmann::json Args;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"lsp_hover",
       {{"file", "a.cc"}, {"line", 0}, {"symbol", "add"}},
       "error: file, line (>=1) and symbol are required"},
      {"lsp_hover",
       {{"file", "a.cc"}, {"line", "2"}, {"symbol", "add"}},
       "error: invalid args: line: want integer, got string"},
      {"lsp_hover",
       {{"file", "a.cc"}, {"line", 1.5}, {"symbol", "add"}},
       "error: invalid args: line: want integer, got fraction"},
      {"lsp_diagnostics", nlohmann::json::object(), "error: file is required"},
      {"lsp_hover",
       {{"file", "a.cc"}, {"line", 4}, {"symbol", "add"}},
       "error: line 4 out of range (file has 3 lines)"},
      {"lsp_hover",
       {{"file", "a.cc"}, {"line", 1}, {"symbol", "sub"}},
       "error: symbol \"sub\" not found on line 1"},
      {"lsp_definition",
       {{"file", "secret.cc"}, {"line", 1}, {"symbol", "hidden"}},
       "error: open " + dir_.Join("secret.cc") + ": no such file or directory"},
      {"lsp_diagnostics",
       {{"file", "missing.cc"}},
       "error: open " + dir_.Join("missing.cc") + ": no such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.Tool, c.Args), c.Want) << c.Args.dump();
}

TEST_F(ClangdTest, ADeadServerIsStartedAgain) {
  auto first = manager_->Resolve(dir_.Join("a.cc"));
  ASSERT_TRUE(first) << first.error().Message();
  pid_t old_pid = (*first)->ProcessId();
  ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
  EXPECT_EQ(Run("lsp_definition", {{"file", "a.cc"}, {"line", 2}, {"symbol", "add"}}),
            "1 definition(s):\na.cc:1  int add(int a, int b) { return a + b; }");
  auto second = manager_->Resolve(dir_.Join("a.cc"));
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_NE((*second)->ProcessId(), old_pid);
}

}  // namespace
}  // namespace quillmar::lsp

namespace quillmar::lsp {
namespace {

// The package's folder: set by the test runner, else the working directory.
std::string SourceDir() {
  const char* dir = std::getenv("QUILLMAR_SOURCE_DIR");
  return dir != nullptr ? dir : std::filesystem::current_path().string();
}

// A scripted server that answers hover with "content modified" `busy` times.
std::string HoverFromBusyServer(int busy) {
  testing::TempDir dir;
  dir.WriteFile("x.fake", "value here\n");
  std::map<std::string, ServerSpec> specs;
  specs["fake"] =
      ServerSpec{.Command = "python3",
                 .Args = {SourceDir() + "/testdata/scripted_server.py", std::to_string(busy)},
                 .LanguageId = "fake",
                 .Extensions = {".fake"}};
  auto manager = std::make_shared<Manager>(dir.Path().string(), specs);
  auto got = manager->Hover(base::Background(), "x.fake", 1, "value");
  return got ? *got : "error: " + got.error().Message();
}

TEST(ManagerRetryTest, AsksAgainWhileTheServerReportsContentModified) {
  // Five refusals and an answer: six calls, the sixth counted by the server.
  EXPECT_EQ(HoverFromBusyServer(5), "after 6\nok");
  // Six refusals: the retries are used up and the model is told to wait.
  EXPECT_EQ(HoverFromBusyServer(6),
            "the language server is still indexing this workspace — run the query again in a "
            "few seconds");
}

}  // namespace
}  // namespace quillmar::lsp
