#include "lsp/manager.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/clock.h"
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
       "error: invalid args: json: cannot unmarshal string into args.line of type int64"},
      {"lsp_hover",
       {{"file", "a.cc"}, {"line", 1.5}, {"symbol", "add"}},
       "error: invalid args: json: cannot unmarshal number into args.line of type int64"},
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

// A manager whose one server, for ".fake" files, is the scripted server
// started with args; x.fake holds "value here".
class ScriptedServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Manager> Start(std::vector<std::string> args,
                                 const base::Clock& clock = base::SystemClock()) {
    dir_.WriteFile("x.fake", "value here\n");
    args.insert(args.begin(), SourceDir() + "/testdata/scripted_server.py");
    std::map<std::string, ServerSpec> specs;
    specs["fake"] = ServerSpec{.Command = "python3",
                               .Args = std::move(args),
                               .LanguageId = "fake",
                               .Extensions = {".fake"}};
    return std::make_shared<Manager>(dir_.Path().string(), specs, ReadAnyRegularFile, clock);
  }

  static std::string Text(const base::Result<std::string>& got) {
    return got ? *got : "error: " + got.error().Message();
  }

  // A bound that only guards against a hang: a test whose server never
  // answers fails with the context's error instead of waiting forever.
  static std::pair<base::Context, base::CancelFunc> Bounded() {
    return base::WithTimeout(base::Background(), std::chrono::minutes(1));
  }

  testing::TempDir dir_;
};

TEST_F(ScriptedServerTest, AsksAgainWhileTheServerReportsContentModified) {
  // Five refusals and an answer: six calls, the sixth counted by the server.
  EXPECT_EQ(Text(Start({"5"})->Hover(base::Background(), "x.fake", 1, "value")), "after 6\nok");
  // Six refusals: the retries are used up and the model is told to wait.
  EXPECT_EQ(Text(Start({"6"})->Hover(base::Background(), "x.fake", 1, "value")),
            "the language server is still indexing this workspace — run the query again in "
            "a few seconds");
}

TEST_F(ScriptedServerTest, MalformedDiagnosticsAreIgnoredAndTheConnectionGoesOn) {
  // The publication's "line" is a string: it must neither end the reader
  // (every later answer would be lost) nor be taken as a diagnostic.
  auto manager = Start({"0", "bad-line"});
  auto [ctx, cancel] = Bounded();
  EXPECT_EQ(Text(manager->Hover(ctx, "x.fake", 1, "value")), "after 1\nok");
  EXPECT_EQ(Text(manager->Hover(ctx, "x.fake", 1, "value")), "after 2\nok");
  auto client = manager->Resolve(dir_.Join("x.fake"));
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_TRUE((*client)->Alive());
}

TEST_F(ScriptedServerTest, AnUnversionedPublicationCountsAsCurrent) {
  // The diagnostics wait runs on a clock that never moves: only a
  // publication that counts for the version just sent can end it.
  base::FakeClock clock;
  auto manager = Start({"0", "unversioned"}, clock);
  auto [ctx, cancel] = Bounded();
  EXPECT_EQ(Text(manager->Diagnostics(ctx, "x.fake")),
            "1 diagnostic(s) in x.fake:\n1:1 error [fake] broken");
  EXPECT_FALSE(ctx.Err()) << "the wait ended only with the test's bound";
}

TEST_F(ScriptedServerTest, ARequestAfterCloseStartsNoServer) {
  // Each start of the server adds a line to the log.
  testing::TempDir logs;
  const std::string log = logs.Join("starts");
  auto starts = [&] {
    std::ifstream in(log);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  auto manager = Start({"0", "log=" + log});
  EXPECT_EQ(Text(manager->Hover(base::Background(), "x.fake", 1, "value")), "after 1\nok");
  auto running = manager->Resolve(dir_.Join("x.fake"));
  ASSERT_TRUE(running) << running.error().Message();
  manager->Close();
  EXPECT_FALSE((*running)->Alive());

  auto again = manager->Resolve(dir_.Join("x.fake"));
  ASSERT_FALSE(again) << "a server started after Close, pid " << (*again)->ProcessId();
  EXPECT_TRUE(base::Is(again.error(), base::kErrCanceled)) << again.error().Message();
  EXPECT_EQ(Text(manager->Hover(base::Background(), "x.fake", 1, "value")),
            "error: context canceled");
  manager->Close();  // a second Close finds nothing to stop
  EXPECT_EQ(starts(), 1) << "servers started, after Close included";
}

}  // namespace
}  // namespace quillmar::lsp
