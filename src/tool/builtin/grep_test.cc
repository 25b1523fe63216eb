#include "tool/builtin/grep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "proc/look_path.h"
#include "secrets/credential_env.h"
#include "sessiontemp/manager.h"
#include "testing/temp_dir.h"
#include "tool/builtin/bash.h"
#include "tool/builtin/grep_ripgrep.h"
#include "tool/builtin/ls.h"

namespace quillmar::tool::builtin {
namespace {

std::string RunGrep(const GrepTool& tool, std::string_view args) {
  auto out = tool.Execute(base::Background(), args);
  return out ? *out : "error: " + out.error().Message();
}

std::string Ripgrep() {
  auto rg = proc::LookPath("rg");
  return rg ? *rg : "";
}

class ServedText : public FileOverlay {
 public:
  std::optional<std::string> ReadTextFile(const base::Context&, const std::string& path) override {
    if (path.ends_with("open.txt")) return "unsaved needle\n";
    return std::nullopt;
  }
  base::Result<bool> WriteTextFile(const base::Context&, const std::string&,
                                   std::string_view) override {
    return false;
  }
};

TEST(GrepToolTest, AnswersEveryCaseOfTheNativeEngine) {
  testing::TempDir tmp;
  std::string w = tmp.Join("w");
  tmp.WriteFile("w/a.txt", "alpha\n-dash\n");
  tmp.WriteFile("w/secret/s.txt", "alpha\n");
  tmp.WriteFile("w/secret.txt", "alpha\n");
  tmp.WriteFile("w/open.txt", "on disk\n");
  GrepTool::Fields fields;
  fields.WorkDir = w;
  fields.Rules.ForbidRoots = {std::filesystem::canonical(w + "/secret").string(),
                              std::filesystem::canonical(w + "/secret.txt").string()};
  fields.Overlay = std::make_shared<ServedText>();
  GrepTool tool(fields);
  struct Case {
    std::string Args, Want;
  };
  const std::vector<Case> cases = {
      {"", "error: pattern is required"},
      {"{}", "error: pattern is required"},
      {R"({"pattern":3})", "error: invalid args: "},
      {R"({"pattern":"("})", "error: invalid pattern: "},
      {R"({"PATTERN":"alpha"})", w + "/a.txt:1:alpha"},
      {R"({"pattern":"-dash","path":"a.txt"})", w + "/a.txt:2:-dash"},
      {R"({"pattern":"zzz"})", "(no matches)"},
      {R"({"pattern":"alpha","path":"secret"})", "(no matches)"},
      // A forbidden file and a missing one answer alike.
      {R"({"pattern":"alpha","path":"secret.txt"})",
       "error: grep " + w + "/secret.txt: stat " + w + "/secret.txt: no such file or directory"},
      {R"({"pattern":"alpha","path":"missing"})",
       "error: grep " + w + "/missing: stat " + w + "/missing: no such file or directory"},
      {R"({"pattern":"alpha","path":"secret/s.txt"})",
       "error: grep " + w + "/secret/s.txt: stat " + w +
           "/secret/s.txt: no such file or directory"},
      {R"({"pattern":"needle","path":")" + w + R"(/open.txt"})", w + "/open.txt:1:unsaved needle"},
  };
  for (const auto& c : cases) {
    std::string got = RunGrep(tool, c.Args);
    if (c.Want.starts_with("error: ") && c.Want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.Want)) << c.Args << " gave " << got;
    } else {
      EXPECT_EQ(got, c.Want) << c.Args;
    }
  }
}

TEST(GrepToolTest, TimeLimitIsCappedAndDefaulted) {
  struct Case {
    int64_t Seconds;
    int Want;
  };
  for (const Case& c : std::vector<Case>{{0, 30}, {-5, 30}, {1, 1}, {300, 300}, {1000, 300}}) {
    EXPECT_EQ(SearchTimeLimit(c.Seconds), std::chrono::seconds(c.Want)) << c.Seconds;
  }
}

TEST(GrepToolTest, RipgrepAnswersWithItsOwnRules) {
  std::string rg = Ripgrep();
  if (rg.empty()) GTEST_SKIP() << "ripgrep is not installed";
  testing::TempDir tmp;
  std::string w = tmp.Join("w");
  tmp.WriteFile("w/a.txt", "-dash\n");
  tmp.WriteFile("w/.env", "-dash\n");
  tmp.WriteFile("w/k.pem", "-dash\n");
  GrepTool::Fields fields;
  fields.WorkDir = w;
  fields.Rg = rg;
  GrepTool tool(fields);
  EXPECT_NE(tool.Description().find("ripgrep-backed"), std::string::npos);
  EXPECT_TRUE(RunGrep(tool, R"({"pattern":"("})").starts_with("error: ripgrep: "));
  EXPECT_EQ(RunGrep(tool, R"({"pattern":"nothing"})"), "(no matches)");

  bool was = secrets::ProtectSensitiveFiles();
  secrets::SetProtectSensitiveFiles(true);
  EXPECT_EQ(RunGrep(tool, R"({"pattern":"-dash","path":"."})"), w + "/a.txt:1:-dash");
  secrets::SetProtectSensitiveFiles(false);
  std::string open = RunGrep(tool, R"({"pattern":"-dash","path":"k.pem"})");
  secrets::SetProtectSensitiveFiles(was);
  EXPECT_EQ(open, w + "/k.pem:1:-dash");

  // With forbidden roots and no confining sandbox the native engine answers.
  fields.Rules.ForbidRoots = {tmp.Join("elsewhere")};
  GrepTool native(fields);
  EXPECT_TRUE(RunGrep(native, R"({"pattern":"("})").starts_with("error: invalid pattern: "));
}

// The calling session's temporary-folder manager comes first; the tool's own
// serves only calls that carry none.
TEST(GrepToolTest, RipgrepTakesTheSessionTemporaryFolderFromTheCallFirst) {
  std::string rg = Ripgrep();
  if (rg.empty()) GTEST_SKIP() << "ripgrep is not installed";
  testing::TempDir tmp;
  tmp.WriteFile("w/a.txt", "needle\n");
  auto working = sessiontemp::Manager::New({.Root = tmp.Join("temp")});
  auto broken = sessiontemp::Manager::New(
      {.Root = tmp.Join("temp"), .MkDir = [](const std::string&) -> base::Result<std::string> {
         return base::Failf("no room");
       }});
  // A session holds its manager while it lives; an unheld one is closed.
  working->Retain();
  broken->Retain();
  auto run = [&](std::shared_ptr<sessiontemp::Manager> tool_temp,
                 std::shared_ptr<sessiontemp::Manager> call_temp) {
    GrepTool::Fields fields;
    fields.WorkDir = tmp.Join("w");
    fields.Rg = rg;
    fields.SessionTemp = std::move(tool_temp);
    base::Context ctx = base::Background();
    if (call_temp) ctx = sessiontemp::WithManager(ctx, std::move(call_temp));
    auto out = GrepTool(fields).Execute(ctx, R"({"pattern":"needle"})");
    return out ? *out : "error: " + out.error().Message();
  };
  const std::string found = tmp.Join("w") + "/a.txt:1:needle";
  EXPECT_EQ(run(broken, working), found);
  EXPECT_TRUE(run(working, broken).starts_with("error: session temporary directory: "))
      << run(working, broken);
  EXPECT_TRUE(run(broken, nullptr).starts_with("error: session temporary directory: "));
  EXPECT_EQ(run(working, nullptr), found);
  working->Release();
  broken->Release();
}

TEST(BindSessionTempTest, SetsTheManagerOfBashAndGrepOnly) {
  testing::TempDir tmp;
  auto manager = sessiontemp::Manager::New({.Root = tmp.Join("temp")});
  ToolPtr bash = BindSessionTemp(std::make_shared<Bash>(), manager);
  ASSERT_NE(dynamic_cast<const Bash*>(bash.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const Bash*>(bash.get())->Setup().SessionTemp, manager);
  ToolPtr grep = BindSessionTemp(std::make_shared<GrepTool>(), manager);
  ASSERT_NE(dynamic_cast<const GrepTool*>(grep.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const GrepTool*>(grep.get())->GetFields().SessionTemp, manager);
  ToolPtr ls = std::make_shared<ListDirTool>();
  EXPECT_EQ(BindSessionTemp(ls, manager), ls);
}

TEST(GrepToolTest, RipgrepStopsAtTheMatchLimit) {
  std::string rg = Ripgrep();
  if (rg.empty()) GTEST_SKIP() << "ripgrep is not installed";
  testing::TempDir tmp;
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += "hit\n";
  tmp.WriteFile("w/many.txt", lines);
  GrepTool::Fields fields;
  fields.WorkDir = tmp.Join("w");
  fields.Rg = rg;
  std::string out = RunGrep(GrepTool(fields), R"({"pattern":"hit"})");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 200);
  EXPECT_TRUE(out.ends_with("\n... (truncated at 200 matches)")) << out.substr(out.size() - 80);
}

// The files are told from ripgrep's output by the NUL after each name, so a
// name holding colons and digits is taken whole.
TEST(GrepToolTest, RipgrepOutputNamesItsFilesExactly) {
  using namespace std::string_literals;
  const std::vector<std::string> lines = {
      "/w/a.c\0"s "12:x:1:y",
      "/w/a:3:b.c\0"s "3:text",
      "/w/a:3:b.c\0"s "4:more",
      "a line without a file name",
      "\0"s "1:an empty name",
      "/w/a.c\0"s "13:seen before",
      "/w/z.c\0"s "1:",
  };
  EXPECT_EQ(RipgrepFiles(lines), (std::vector<std::string>{"/w/a.c", "/w/a:3:b.c", "/w/z.c"}));
  EXPECT_TRUE(RipgrepFiles({}).empty());
}

// What the model sees of ripgrep's search is read by the program itself:
// lines under a read root carry its name, a file name with colons stays
// whole, and only lines the documented expression matches are shown.
TEST(GrepToolTest, RipgrepLinesAreReadByTheProgram) {
  std::string rg = Ripgrep();
  if (rg.empty()) GTEST_SKIP() << "ripgrep is not installed";
  testing::TempDir tmp;
  std::string w = tmp.Join("w");
  tmp.WriteFile("w/a:12:b.txt", "one needle\nnone\ntwo needle\n");
  GrepTool::Fields fields;
  fields.WorkDir = w;
  fields.Rg = rg;
  EXPECT_EQ(RunGrep(GrepTool(fields), R"({"pattern":"needle"})"),
            w + "/a:12:b.txt:1:one needle\n" + w + "/a:12:b.txt:3:two needle");
}

TEST(GrepToolTest, EngineChoice) {
  testing::TempDir tmp;
  std::string fake_rg = tmp.WriteFile("bin/rg", "");
  std::string dir = tmp.Join("bin");
  std::string found = Ripgrep();
  struct Case {
    std::string Engine, RgPath, Want;
    bool Warns;
  };
  const std::vector<Case> cases = {
      {" Native ", fake_rg, "", false},
      {"rg", fake_rg, fake_rg, false},
      {"rg", dir, "", true},
      {"rg", tmp.Join("none"), "", true},
      {"", fake_rg, fake_rg, false},
      {"whatever", dir, "", false},
      {"", "", found, false},
  };
  for (const auto& c : cases) {
    std::ostringstream warn;
    EXPECT_EQ(ResolveSearch(c.Engine, c.RgPath, &warn), c.Want) << c.Engine << " " << c.RgPath;
    EXPECT_EQ(!warn.str().empty(), c.Warns) << c.Engine << " " << c.RgPath;
  }
  EXPECT_TRUE(ConfineSearch("", {}, {})->Description().find("skips hidden files") !=
              std::string::npos);
}

}  // namespace
}  // namespace quillmar::tool::builtin
