#include "tool/builtin/ls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quillmar::tool::builtin {
namespace {

std::string RunLs(const ListDirTool& tool, std::string_view args) {
  auto out = tool.Execute(base::Background(), args);
  return out ? *out : "error: " + out.error().Message();
}

TEST(ListDirToolTest, ListsFlatAndRecursive) {
  testing::TempDir tmp;
  std::string w = tmp.Join("w");
  tmp.WriteFile("w/a.txt", "twelve bytes");
  tmp.WriteFile("w/src/app.c", std::string(300, 'x'));
  tmp.WriteFile("w/.git/HEAD", "ref");
  tmp.WriteFile("w/.github/ci.yml", "on");
  tmp.WriteFile("w/node_modules/m.js", "");
  tmp.WriteFile("w/secret/s.txt", "");
  tmp.WriteFile("w/forbidden.txt", "");
  std::filesystem::create_directories(w + "/empty");
  ASSERT_EQ(::symlink("a.txt", (w + "/link").c_str()), 0);
  ListDirTool::Fields fields;
  fields.WorkDir = w;
  fields.Rules.ForbidRoots = {std::filesystem::canonical(w + "/secret").string(),
                              std::filesystem::canonical(w + "/forbidden.txt").string()};
  ListDirTool tool(fields);
  struct Case {
    std::string Args, Want;
  };
  const std::vector<Case> cases = {
      {"",
       ".git/\n.github/\na.txt\t12\nempty/\nforbidden.txt\t0\nlink\t5\nnode_modules/\n"
       "secret/\nsrc/\n"},
      {R"({"path":"src"})", "app.c\t300\n"},
      {R"({"path":"empty"})", "(empty directory)"},
      {R"({"path":"empty","recursive":true})", "(empty directory tree)"},
      {R"({"path":"a.txt","recursive":true})", "(empty directory tree)"},
      {R"({"path":"secret","recursive":true})", "(empty directory)"},
      {R"({"recursive":true})",
       ".github/\n.github/ci.yml\t2\na.txt\t12\nempty/\n"
       "forbidden.txt\t0\nlink\t5\nsrc/\nsrc/app.c\t300\n"},
      {R"({"path":"missing"})",
       "error: ls " + w + "/missing: open " + w + "/missing: no such file"},
      {R"({"path":"missing","recursive":true})", "error: ls -R " + w + "/missing: lstat "},
      {R"({"recursive":"yes"})", "error: invalid args: "},
  };
  for (const auto& c : cases) {
    std::string got = RunLs(tool, c.Args);
    if (c.Want.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(c.Want)) << c.Args << " gave " << got;
    } else {
      EXPECT_EQ(got, c.Want) << c.Args;
    }
  }
}

TEST(ListDirToolTest, RecursiveListingStopsAtDepthAndAtTheCap) {
  testing::TempDir tmp;
  std::string deep = tmp.Join("d");
  for (int i = 1; i <= 52; ++i) deep += "/l";
  std::filesystem::create_directories(deep);
  ListDirTool tool(ListDirTool::Fields{.WorkDir = tmp.Join("d")});
  std::string out = RunLs(tool, R"({"recursive":true})");
  std::string at51;
  for (int i = 1; i <= 51; ++i) at51 += i == 1 ? "l" : "/l";
  EXPECT_NE(out.find("\n" + at51 + "/\n"), std::string::npos);
  EXPECT_EQ(out.find(at51 + "/l/"), std::string::npos);

  for (size_t i = 0; i < kListMaxEntries + 10; ++i) {
    tmp.WriteFile("many/f" + std::to_string(100000 + i), "");
  }
  ListDirTool many(ListDirTool::Fields{.WorkDir = tmp.Join("many")});
  std::string listed = RunLs(many, R"({"recursive":true})");
  EXPECT_EQ(static_cast<size_t>(std::count(listed.begin(), listed.end(), '\n')), kListMaxEntries);
  EXPECT_TRUE(listed.ends_with("... (truncated at 5000 entries; list a subdirectory to see more)"));
}

}  // namespace
}  // namespace quillmar::tool::builtin
