#include "tool/builtin/multi_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileutil/encoding/transcode.h"
#include "tool/builtin/writer_test_util.h"

namespace quillmar::tool::builtin {
namespace {

namespace enc = fileutil::encoding;
using nlohmann::json;
using testutil::Args;
using testutil::WithPath;
using testutil::WriterWorkspace;

json Step(std::string old_string, std::string new_string, bool replace_all = false) {
  json step = {{"old_string", std::move(old_string)}, {"new_string", std::move(new_string)}};
  if (replace_all) step["replace_all"] = true;
  return step;
}

// Each step sees the text the step before left; a failing step names its
// number and leaves the file exactly as it was ("{p}" is the resolved path).
TEST(MultiEditTool, AppliesEveryStepOrNone) {
  struct Case {
    std::string Name;
    std::string Before;
    json Edits;
    std::string Want;  // result or error text
    std::string After;
  };
  const std::vector<Case> cases = {
      {"a later step matches what an earlier one inserted", "a\nb\n",
       json::array({Step("a", "x1"), Step("x1", "y")}),
       "multi_edit {p}: 2 edits applied (2 total replacements)\n"
       "Actual replacement receipt after write:\n"
       "@@ replacement 1 of 2 (1 occurrence(s)) @@\n-a\n+x1\n\n"
       "@@ replacement 2 of 2 (1 occurrence(s)) @@\n-x1\n+y\n",
       "y\nb\n"},
      {"replace_all counts every span", "v\nv\n", json::array({Step("v", "w", true)}),
       "multi_edit {p}: 1 edits applied (2 total replacements)\n"
       "Actual replacement receipt after write:\n"
       "@@ replacement 1 of 1 (2 occurrence(s)) @@\n-v\n+w\n",
       "w\nw\n"},
      {"a step that changes nothing still counts", "same\n", json::array({Step("same", "same")}),
       "multi_edit {p}: 1 edits applied (1 total replacements)\n"
       "Actual replacement receipt after write:\n"
       "@@ replacement 1 of 1 (1 occurrence(s)) @@\n-same\n+same\n",
       "same\n"},
      {"one fuzzy step marks the call", "k\n  v = 1\n",
       json::array({Step("k", "K"), Step("  v = 1  ", "  v = 2")}),
       "multi_edit {p}: 2 edits applied (2 total replacements) (fuzzy match)\n"
       "Actual replacement receipt after write:\n"
       "@@ replacement 1 of 2 (1 occurrence(s)) @@\n-k\n+K\n\n"
       "@@ replacement 2 of 2 (1 occurrence(s), fuzzy match) @@\n-  v = 1\n+  v = 2\n",
       "K\n  v = 2\n"},
      {"two fuzzy matches without replace_all change nothing", "  v = 1\n  v = 1\n",
       json::array({Step("  v = 1  ", "  v = 2")}),
       "edit 1: old_string is not unique in {p} (2 matches); matching lines include 1, 2; add "
       "nearby unique code, not just repeated separator lines, or set replace_all if every match "
       "should change",
       "  v = 1\n  v = 1\n"},
      {"two fuzzy matches with replace_all change both", "  v = 1\n  v = 1\n",
       json::array({Step("  v = 1  ", "  v = 2", true)}),
       "multi_edit {p}: 1 edits applied (2 total replacements) (fuzzy match)\n"
       "Actual replacement receipt after write:\n"
       "@@ replacement 1 of 1 (2 occurrence(s), fuzzy match, first matched sample shown) @@\n"
       "-  v = 1\n+  v = 2\n",
       "  v = 2\n  v = 2\n"},
      {"step 2 not unique: replace_all is offered", "v\nv\n",
       json::array({Step("v\nv", "v\nv\nw"), Step("v", "u")}),
       "edit 2: old_string is not unique in {p} (2 matches); matching lines include 1, 2; add "
       "nearby unique code, not just repeated separator lines, or set replace_all if every match "
       "should change",
       "v\nv\n"},
      {"step 2 not found, judged against step 1's text", "alpha\n",
       json::array({Step("alpha", "beta"), Step("alpha", "gamma")}),
       "edit 2: old_string not found in {p}. Re-read the current file before retrying; if several "
       "related edits target the same area, combine the final replacements in one multi_edit "
       "call.",
       "alpha\n"},
      {"empty old_string in step 2", "a\n", json::array({Step("a", "b"), Step("", "c")}),
       "edit 2: old_string is required", "a\n"},
      {"no edits", "a\n", json::array(), "edits must not be empty", "a\n"},
  };
  WriterWorkspace ws;
  auto tool = ws.Bind<MultiEditTool>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = ws.Put("f.txt", c.Before);
    std::string args = Args({{"path", "f.txt"}, {"edits", c.Edits}});
    auto preview = tool->Preview(base::Background(), args);
    auto got = tool->Execute(base::Background(), args);
    std::string want = WithPath(c.Want, path);
    EXPECT_EQ(got ? *got : got.error().Message(), want);
    EXPECT_EQ(testing::ReadFile(path), c.After);
    if (!got) {
      ASSERT_FALSE(preview);
      EXPECT_EQ(preview.error().Message(), want) << "a preview fails as the call would";
    } else {
      ASSERT_TRUE(preview) << preview.error().Message();
      EXPECT_EQ(preview->OldText, c.Before);
      EXPECT_EQ(preview->NewText, c.After);
    }
  }
}

TEST(MultiEditTool, RefusesBadCallsAndMissingFiles) {
  WriterWorkspace ws;
  auto tool = ws.Bind<MultiEditTool>();
  struct Case {
    std::string Name;
    std::string Args;
    std::string Want;
  };
  for (const auto& c : std::vector<Case>{
           {"no path", Args({{"edits", json::array({Step("a", "b")})}}), "path is required"},
           {"edits of the wrong type", Args({{"path", "f.txt"}, {"edits", "a"}}), "invalid args: "},
           {"missing file", Args({{"path", "none.txt"}, {"edits", json::array({Step("a", "b")})}}),
            "read " + ws.Path("none.txt") + ": "},
       }) {
    SCOPED_TRACE(c.Name);
    auto got = tool->Execute(base::Background(), c.Args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message().substr(0, c.Want.size()), c.Want) << got.error().Message();
  }
  EXPECT_FALSE(std::filesystem::exists(ws.Path("none.txt")));
}

TEST(MultiEditTool, KeepsAUtf16FileInItsEncoding) {
  WriterWorkspace ws;
  auto tool = ws.Bind<MultiEditTool>();
  std::string path = ws.Put("f.txt", enc::Encode("一\r\n二\r\n", enc::kKindUtf16LeBom));
  auto got =
      tool->Execute(base::Background(),
                    Args({{"path", path}, {"edits", json::array({Step("一\n二", "三\n四")})}}));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::ReadFile(path), enc::Encode("三\r\n四\r\n", enc::kKindUtf16LeBom));
}

}  // namespace
}  // namespace quillmar::tool::builtin
