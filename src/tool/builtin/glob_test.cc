#include "tool/builtin/glob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "secrets/credential_env.h"
#include "testing/temp_dir.h"

namespace quillmar::tool::builtin {
namespace {

std::string RunGlob(const GlobTool& tool, std::string_view args) {
  auto out = tool.Execute(base::Background(), args);
  return out ? *out : "error: " + out.error().Message();
}

TEST(GlobToolTest, ExpandsOrWalksByPattern) {
  testing::TempDir tmp;
  std::string w = tmp.Join("w");
  tmp.WriteFile("w/top.md", "");
  tmp.WriteFile("w/src/a.go", "");
  tmp.WriteFile("w/src/b.go", "");
  tmp.WriteFile("w/src/deep/c.go", "");
  tmp.WriteFile("w/.github/ci.go", "");
  tmp.WriteFile("w/.git/x.go", "");
  tmp.WriteFile("w/node_modules/m.go", "");
  tmp.WriteFile("w/secret/s.go", "");
  std::filesystem::create_directories(w + "/srcdir.md");
  GlobTool::Fields fields;
  fields.WorkDir = w;
  fields.Rules.ForbidRoots = {std::filesystem::canonical(w + "/secret").string()};
  GlobTool tool(fields);
  struct Case {
    std::string Args, Want;
  };
  const std::vector<Case> cases = {
      {"{}", "error: pattern is required"},
      {R"({"pattern":1})", "error: invalid args: "},
      // A bare mask with top-level matches: no recursive retry; directories count.
      {R"({"pattern":"*.md"})", w + "/srcdir.md\n" + w + "/top.md"},
      // A bare mask with none: the whole workspace, hidden folders but not skip-set ones.
      {R"({"pattern":"*.go"})",
       w + "/.github/ci.go\n" + w + "/src/a.go\n" + w + "/src/b.go\n" + w + "/src/deep/c.go"},
      {R"({"pattern":"src/*.go"})", w + "/src/a.go\n" + w + "/src/b.go"},
      {R"({"pattern":"src/*.xyz"})", "(no matches)"},
      {R"({"pattern":"src/**/*.go"})",
       w + "/src/a.go\n" + w + "/src/b.go\n" + w + "/src/deep/c.go"},
      {R"({"pattern":"top.md/**"})", "(no matches)"},
      {R"({"pattern":"missing/**/*.go"})", "error: glob \"" + w + "/missing/**/*.go\": stat " + w +
                                               "/missing: no such file or directory"},
      {R"({"pattern":"src/[a"})", "error: glob \"" + w + "/src/[a\": syntax error in pattern"},
      {R"({"pattern":"**/*.{md,go}"})", w + "/.github/ci.go\n" + w + "/src/a.go\n" + w +
                                            "/src/b.go\n" + w + "/src/deep/c.go\n" + w + "/top.md"},
  };
  for (const auto& c : cases) {
    std::string got = RunGlob(tool, c.Args);
    if (c.Want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.Want)) << c.Args << " gave " << got;
    } else {
      EXPECT_EQ(got, c.Want) << c.Args;
    }
  }
}

TEST(GlobToolTest, CapsResultsAndHidesSensitiveFiles) {
  testing::TempDir tmp;
  std::string w = tmp.Join("w");
  for (int i = 0; i < 1000; ++i) tmp.WriteFile("w/f" + std::to_string(1000 + i) + ".txt", "");
  GlobTool tool(GlobTool::Fields{.WorkDir = w});
  std::string flat = RunGlob(tool, R"({"pattern":"*.txt"})");
  EXPECT_EQ(std::count(flat.begin(), flat.end(), '\n'), 999) << "exactly 1,000: no note";
  std::string walked = RunGlob(tool, R"({"pattern":"**/*.txt"})");
  EXPECT_TRUE(walked.ends_with("\n... (truncated at 1000 results)"));

  tmp.WriteFile("w/.env", "");
  bool was = secrets::ProtectSensitiveFiles();
  secrets::SetProtectSensitiveFiles(true);
  std::string hidden = RunGlob(tool, R"({"pattern":".env"})");
  secrets::SetProtectSensitiveFiles(false);
  std::string shown = RunGlob(tool, R"({"pattern":".env"})");
  secrets::SetProtectSensitiveFiles(was);
  EXPECT_EQ(hidden, "(no matches)");
  EXPECT_EQ(shown, w + "/.env");
}

TEST(GlobToolTest, AnEndedCallReportsItsCause) {
  testing::TempDir tmp;
  tmp.WriteFile("w/a/b.txt", "");
  GlobTool tool(GlobTool::Fields{.WorkDir = tmp.Join("w")});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto out = tool.Execute(ctx, R"({"pattern":"**/*.txt"})");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(base::Is(out.error(), base::kErrCanceled)) << out.error().Message();
}

}  // namespace
}  // namespace quillmar::tool::builtin
