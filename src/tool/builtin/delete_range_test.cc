#include "tool/builtin/delete_range.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "tool/builtin/edit_source.h"
#include "tool/builtin/writer_test_util.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

using nlohmann::json;
using testutil::Args;
using testutil::WithPath;
using testutil::WriterWorkspace;

json Range(const std::string& path, const std::string& start, const std::string& end,
           std::optional<bool> inclusive = std::nullopt) {
  json args = {{"path", path}, {"start_anchor", start}, {"end_anchor", end}};
  if (inclusive) args["inclusive"] = *inclusive;
  return args;
}

uint64_t Inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Only the deleted lines' bytes go: every other line keeps its own line
// ending, and a file whose last line has no line feed still has none.
TEST(DeleteRangeTool, RemovesTheAnchoredLinesAndNothingElse) {
  struct Case {
    std::string Name;
    std::string Before;
    std::string Start;
    std::string End;
    std::optional<bool> Inclusive;
    std::string After;
  };
  const std::vector<Case> cases = {
      {"a middle line", "a\nb\nc\n", "b", "b", std::nullopt, "a\nc\n"},
      {"the last line of a file that ends with a line feed", "a\nb\n", "b", "b", true, "a\n"},
      {"the last line of a file without a final line feed", "a\nb", "b", "b", true, "a"},
      {"the first line", "a\nb", "a", "a", true, "b"},
      {"the only line", "a\n", "a", "a", true, ""},
      {"a range", "a\nb\nc\nd\n", "b", "c", true, "a\nd\n"},
      {"between the anchors", "s\n1\n2\ne\n", "s", "e", false, "s\ne\n"},
      {"CRLF lines, anchors written without CR", "x\r\ny\r\nz\r\n", "y", "y", true, "x\r\nz\r\n"},
      {"CRLF, the last line without a line end", "a\r\nb", "b", "b", true, "a"},
      {"mixed line ends stay mixed", "x\r\ny\nz\n", "z", "z", true, "x\r\ny\n"},
      {"a lone CR inside a kept line stays", "p\rq\nr\ns\n", "r", "r", true, "p\rq\ns\n"},
  };
  WriterWorkspace ws;
  auto tool = ws.Bind<DeleteRangeTool>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = ws.Put("f.txt", c.Before);
    auto got = tool->Execute(base::Background(), Args(Range(path, c.Start, c.End, c.Inclusive)));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(testing::ReadFile(path), c.After);
  }

  std::string path = ws.Put("f.txt", "a\nb\nc\n");
  auto diff = tool->Execute(base::Background(), Args(Range("f.txt", "b", "b")));
  ASSERT_TRUE(diff) << diff.error().Message();
  EXPECT_EQ(*diff, WithPath("--- a/{p}\n+++ b/{p}\n@@ -1,3 +1,2 @@\n a\n-b\n c\n", path));
}

// Anchors on neighbouring lines with inclusive=false delete nothing: the
// file is not written at all, so even its mixed line ends stay.
TEST(DeleteRangeTool, DeletingNothingLeavesTheFileAlone) {
  WriterWorkspace ws;
  auto tool = ws.Bind<DeleteRangeTool>();
  const std::string before = "s\r\ne\nlone\rcr\n";
  std::string path = ws.Put("f.txt", before);
  uint64_t inode = Inode(path);
  auto got = tool->Execute(base::Background(), Args(Range(path, "s", "e", false)));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "");
  EXPECT_EQ(testing::ReadFile(path), before);
  EXPECT_EQ(Inode(path), inode) << "the file was replaced";
}

TEST(DeleteRangeTool, ExplainsAnchorsItCannotUse) {
  struct Case {
    std::string Name;
    std::string Before;
    json Args;  // "{p}" in path stands for the file
    std::string Want;
  };
  const std::string seven = "x\nx\nx\nx\nx\nx\nx\ny\n";
  const std::vector<Case> cases = {
      {"no path", "a\n", {{"start_anchor", "a"}, {"end_anchor", "a"}}, "path is required"},
      {"no start anchor",
       "a\n",
       {{"path", "{p}"}, {"end_anchor", "a"}},
       "start_anchor is required"},
      {"no end anchor", "a\n", {{"path", "{p}"}, {"start_anchor", "a"}}, "end_anchor is required"},
      {"start on no line", "a\n", Range("{p}", "b", "a"), "start_anchor not found in {p}"},
      {"end on no line", "a\n", Range("{p}", "a", "b"), "end_anchor not found in {p}"},
      {"part of a line", "  b\n", Range("{p}", "b", "b"), "start_anchor not found in {p}"},
      {"other indentation", "  b\n", Range("{p}", "    b", "    b"),
       "start_anchor not found in {p}"},
      {"a missing trailing space", "b \n", Range("{p}", "b", "b"), "start_anchor not found in {p}"},
      {"start on seven lines", seven, Range("{p}", "x", "y"),
       "start_anchor is not unique in {p} (matching lines include 1, 2, 3, 4, 5, ...); add nearby "
       "unique code, not just repeated separator lines"},
      {"end on two lines", "a\nz\nz\n", Range("{p}", "a", "z"),
       "end_anchor is not unique in {p} (matching lines include 2, 3); add nearby unique code, not "
       "just repeated separator lines"},
      {"end before start", "b\na\n", Range("{p}", "a", "b"),
       "start_anchor appears after end_anchor (lines 2 and 1)"},
      {"one line, exclusive", "a\nb\n", Range("{p}", "a", "a", false),
       "start_anchor and end_anchor match the same line in {p}; with inclusive=false there is "
       "nothing between them to delete"},
  };
  WriterWorkspace ws;
  auto tool = ws.Bind<DeleteRangeTool>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = ws.Put("f.txt", c.Before);
    json args = c.Args;
    if (args.contains("path")) args["path"] = path;
    auto got = tool->Execute(base::Background(), Args(args));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), WithPath(c.Want, path));
    EXPECT_EQ(testing::ReadFile(path), c.Before);
    auto preview = tool->Preview(base::Background(), Args(args));
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().Message(), got.error().Message());
  }
}

// A range in a brace language must take whole blocks; braces in strings and
// comments do not count, and other languages are not checked.
TEST(DeleteRangeTool, RefusesToCutABraceBlock) {
  const std::string go =
      "package x\n"
      "\n"
      "func f() {\n"
      "\tif err != nil {\n"
      "\t\treturn\n"
      "\t}\n"
      "}\n";
  const std::string js =
      "const a = \"{\";\n"
      "const b = '}';\n"
      "// {\n"
      "/* { */ const c = 1;\n"
      "const d = `{\n"
      "}`;\n"
      "/* {\n"
      "*/\n"
      "keep();\n";
  struct Case {
    std::string Name;
    std::string File;
    std::string Before;
    std::string Start;
    std::string End;
    std::string Want;  // error text; empty for a deletion that goes ahead
  };
  const std::vector<Case> cases = {
      {"a whole function", "f.go", go, "func f() {", "}", ""},
      {"signature into the body", "f.go", go, "func f() {", "\t\treturn",
       "delete_range in {p} would cut a code block: opening brace at line 4 is deleted but its "
       "closing brace at line 6 is kept. Choose anchors that include the whole block, or use "
       "edit_file/multi_edit with the full exact block"},
      {"ending on a block's header", "f.go", go, "package x", "\tif err != nil {",
       "end_anchor in {p} appears to open a code block at line 4; delete_range would delete that "
       "header but leave its closing line 6 outside the range. Use an end_anchor on the block's "
       "closing line, or use edit_file/multi_edit with the full exact block"},
      {"a closing brace without its header", "f.go", go, "\t}", "}",
       "delete_range in {p} would cut a code block: closing brace at line 6 is deleted but its "
       "opening brace at line 4 is kept. Choose anchors that include the whole block, or use "
       "edit_file/multi_edit with the full exact block"},
      {"braces in strings and comments", "f.js", js, "const a = \"{\";", "*/", ""},
      {"upper-case extension is checked", "f.JSON", "{\n\"a\": 1\n}\n", "{", "{",
       "end_anchor in {p} appears to open a code block at line 1; delete_range would delete that "
       "header but leave its closing line 3 outside the range. Use an end_anchor on the block's "
       "closing line, or use edit_file/multi_edit with the full exact block"},
      {"python is not checked", "f.py", "d = {\n  1: 2,\n}\n", "d = {", "  1: 2,", ""},
  };
  WriterWorkspace ws;
  auto tool = ws.Bind<DeleteRangeTool>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = ws.Put(c.File, c.Before);
    auto got = tool->Execute(base::Background(), Args(Range(path, c.Start, c.End)));
    if (c.Want.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), WithPath(c.Want, path));
      EXPECT_EQ(testing::ReadFile(path), c.Before);
    }
  }
}

TEST(DeleteRangeTool, ChecksBlocksOnlyInBraceLanguages) {
  for (const auto& [path, want] : std::vector<std::pair<std::string, bool>>{
           {"a.go", true},
           {"a.JSON", true},
           {"x/a.svelte", true},
           {"a.hpp", true},
           {"a.jsonc", true},
           {"a.py", false},
           {"a.yaml", false},
           {"Makefile", false},
           {"dir.c/file", false},
           {"dir.c\\file", false},
       }) {
    EXPECT_EQ(detail::ChecksBraceBlocks(path), want) << path;
  }
}

// The lines a call would remove, for comparison with what the model read:
// the anchor lines whatever "inclusive" says, hashed without their line end.
TEST(DeleteRangeTool, NamesTheLinesItWouldRemove) {
  WriterWorkspace ws;
  auto tool = ws.Bind<DeleteRangeTool>();
  std::string text;
  for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::string path = ws.Put("f.txt", text);
  auto info = tool->ResolveAnchoredTextTarget(base::Background(),
                                              Args(Range("f.txt", "line 10", "line 14", false)));
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Path, path);
  EXPECT_FALSE(info->Inclusive);
  EXPECT_EQ(info->StartLine, 10);
  EXPECT_EQ(info->EndLine, 14);
  std::vector<std::string> want;
  for (int i = 10; i <= 14; ++i) want.push_back(base::Sha256Hex("line " + std::to_string(i)));
  EXPECT_EQ(info->LineHashes, want);
  EXPECT_EQ(testing::ReadFile(path), text);
}

TEST(DeleteRangeTool, LargeDeletionsAreCountedNotRendered) {
  WriterWorkspace ws;
  auto tool = ws.Bind<DeleteRangeTool>();
  std::string text = "start\n";
  for (int i = 0; i < 2000; ++i) text += "body " + std::to_string(i) + "\n";
  text += "end\nkept\n";
  std::string path = ws.Put("f.txt", text);
  auto got = tool->Execute(base::Background(), Args(Range(path, "start", "end")));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "(diff omitted: change too large to render — +0 / -2002 lines)");
  EXPECT_EQ(testing::ReadFile(path), "kept\n");
}

TEST(DeleteRangeTool, NeverOverwritesAChangeMadeAfterTheRead) {
  WriterWorkspace ws;
  auto tool = ws.Bind<DeleteRangeTool>();
  std::string path = ws.Put("f.txt", "a\nb\n");
  base::Context ctx = WithWriteIntentHook(base::Background(), [&](const FileWriteIntent&) {
    ws.Put("f.txt", "a\nb\nc\n");
    return base::Result<void>();
  });
  auto got = tool->Execute(ctx, Args(Range(path, "b", "b")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "write " + path + ": file changed after it was read: " + path);
  EXPECT_TRUE(base::Is(got.error(), kErrFileChanged));
  EXPECT_EQ(testing::ReadFile(path), "a\nb\nc\n");
}

}  // namespace
}  // namespace quillmar::tool::builtin
