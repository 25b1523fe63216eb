#include "tool/builtin/delete_symbol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "testing/temp_dir.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;

class DeleteSymbolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.Path()).string();
    w_ = base_ + "/w";
    fs::create_directories(w_);
  }
  DeleteSymbol MakeTool() const {
    Workspace ws;
    ws.WorkDir = w_;
    auto frame = WorkspaceFrame::New(ws);
    EXPECT_TRUE(frame) << frame.error().Message();
    return DeleteSymbol(*frame);
  }
  std::string RunTool(const Tool& tool, std::string_view args,
                      const base::Context& ctx = base::Background()) const {
    auto out = tool.Execute(ctx, args);
    return out ? *out : "error: " + out.error().Message();
  }
  std::string Write(std::string_view rel, std::string_view text) const {
    return tmp_.WriteFile("w/" + std::string(rel), text);
  }

  testing::TempDir tmp_;
  std::string base_;
  std::string w_;
};

TEST_F(DeleteSymbolTest, ModelFacingTextsAreFixed) {
  DeleteSymbol tool;
  EXPECT_EQ(tool.Name(), "delete_symbol");
  EXPECT_FALSE(tool.ReadOnly());
  EXPECT_EQ(tool.Description(),
            "Delete a named symbol (function, method, type, interface, const, var) from a Go "
            "source file using AST parsing. For non-Go files, use delete_range with manual "
            "anchors.");
  ASSERT_TRUE(base::ParseJson(tool.Schema()));
  EXPECT_EQ(
      tool.Schema(),
      R"({"type":"object","properties":{)"
      R"("path":{"type":"string","description":"Path to the source file"},)"
      R"("name":{"type":"string","description":"Name of the symbol to delete"},)"
      R"("kind":{"type":"string","description":"Optional kind filter: func, method, type, interface, const, var"},)"
      R"("parent":{"type":"string","description":"Optional parent struct name for method disambiguation"}},)"
      R"("required":["path","name"]})");
}

TEST_F(DeleteSymbolTest, DeletesOneDeclarationByWholeLines) {
  const std::string servers =
      "package p\n\ntype Server struct{}\n\nfunc (s *Server) Close() {}\nfunc (c Client) Close() "
      "{}\n\nfunc Keep() {}\n";
  const struct {
    const char* Name;
    std::string Src;
    std::string Args;
    std::string Want;  // the new text, or "error: " and the message
  } cases[] = {
      {"a method by name and parent", servers, R"("name":"Close","parent":"Server")",
       "package p\n\ntype Server struct{}\n\nfunc (c Client) Close() {}\n\nfunc Keep() {}\n"},
      {"the other method", servers, R"("name":"Close","parent":"Client")",
       "package p\n\ntype Server struct{}\n\nfunc (s *Server) Close() {}\n\nfunc Keep() {}\n"},
      {"a parent written as a pointer", servers, R"("name":"Close","parent":"*Server")",
       R"(error: symbol "Close" (kind="" parent="*Server") not found)"},
      {"two candidates", servers, R"("name":"Close")",
       "error: Multiple matches for \"Close\" \u2014 disambiguate with kind/parent:\n"
       "  line 5: method Close (on Server)\n  line 6: method Close (on Client)\n"},
      {"a method asked for as a func", servers, R"("name":"Close","kind":"func")",
       R"(error: symbol "Close" with kind "func" not found)"},
      {"a struct asked for as a struct", servers, R"("name":"Server","kind":"struct")",
       R"(error: symbol "Server" with kind "struct" not found)"},
      {"a struct is a type", servers, R"("name":"Server","kind":"type")",
       "package p\n\n\nfunc (s *Server) Close() {}\nfunc (c Client) Close() {}\n\nfunc Keep() "
       "{}\n"},
      {"a missing name", servers, R"("name":"Nope")",
       "error: symbol \"Nope\" not found in " + w_ + "/x.go"},
      {"a doc comment goes, the blank line above stays",
       "package p\n\nvar keep = 1\n\n// F does.\n// More.\nfunc F() {\n\treturn\n}\n",
       R"("name":"F")", "package p\n\nvar keep = 1\n\n"},
      {"a comment after the closing brace goes",
       "package p\nfunc F() {\n} // end of F\nfunc G() {}\n", R"("name":"F")",
       "package p\nfunc G() {}\n"},
      {"one of a multi-name specification", "package p\nvar a, b = 1, 2\n", R"("name":"a")",
       "error: var \"a\" is declared in a multi-name var spec with a, b; delete_symbol refuses to "
       "remove it because that would also delete sibling symbols"},
      {"a lone var with its doc", "package p\n\n// a is one.\nvar a = 1\nvar b = 2\n",
       R"("name":"a","kind":"var")", "package p\n\nvar b = 2\n"},
      {"one member of a group with its own comment",
       "package p\n// Limits.\nconst (\n\t// Low is low.\n\tLow = 1\n\tHigh = 2\n)\n",
       R"("name":"Low")", "package p\n// Limits.\nconst (\n\tHigh = 2\n)\n"},
      {"the only member of a group", "package p\n// Only.\nconst (\n\tOnly = 1\n)\n",
       R"("name":"Only")", "package p\n// Only.\nconst (\n)\n"},
      {"line ends of CRLF", "package p\r\n\r\n// F.\r\nfunc F() {\r\n}\r\nfunc G() {}\r\n",
       R"("name":"F")", "package p\r\n\r\nfunc G() {}\r\n"},
      {"a generic receiver has no parent", "package p\nfunc (l *List[T]) Push(v T) {}\n",
       R"("name":"Push","parent":"List")",
       R"(error: symbol "Push" (kind="" parent="List") not found)"},
      {"a generic method by name", "package p\nfunc (l *List[T]) Push(v T) {}\nfunc G() {}\n",
       R"("name":"Push")", "package p\nfunc G() {}\n"},
      {"an interface", "package p\ntype I interface {\n\tM()\n}\n",
       R"("name":"I","kind":"interface")", "package p\n"},
      {"a syntax error", "package p\nfunc F() {\n", R"("name":"F")",
       "error: parse " + w_ + "/x.go: 3:1: expected '}', found EOF"},
      // The fault lies in a body the declaration reader passes over; the
      // file stays as it was.
      {"a syntax error inside another function's body", "package p\nfunc A() { x := }\nfunc B() {}\n",
       R"("name":"B")", "error: parse " + w_ + "/x.go: 2:17: expected expression, found '}'"},
      {"a syntax error after the symbol", "package p\nfunc B() {}\nfunc C() { if x { }\n",
       R"("name":"B")", "error: parse " + w_ + "/x.go: 4:1: expected '}', found EOF"},
      // Deleting whole lines must not take another declaration, or the
      // brackets of a group, along.
      {"a declaration sharing its line", "package p\nvar a = 1; func F() {}\n", R"("name":"F")",
       "error: func \"F\" shares line 2 with other code that deleting its lines would remove; use "
       "delete_range for it"},
      {"a comment begun on an earlier line", "package p\n/* about\n */ func F() {}\n",
       R"("name":"F")",
       "error: func \"F\" shares line 3 with part of a comment that deleting its lines would cut "
       "in two; use delete_range for it"},
      {"a constant whose values the next one repeats", "package p\nconst (\n\tA = iota\n\tB\n)\n",
       R"("name":"A")",
       "error: const \"A\" gives the values that B after it repeats; deleting it would leave B "
       "without any; use delete_range for it"},
      {"the last constant of a repeating run", "package p\nconst (\n\tA = iota\n\tB\n)\n",
       R"("name":"B")", "package p\nconst (\n\tA = iota\n)\n"},
      {"a group opened on the first line", "package p\nconst (A = 1\n\tB = 2)\n", R"("name":"A")",
       "error: const \"A\" shares line 2 with other code that deleting its lines would remove; "
       "use delete_range for it"},
      {"a group closed on the last line", "package p\nconst (A = 1\n\tB = 2)\n", R"("name":"B")",
       "error: const \"B\" shares line 3 with other code that deleting its lines would remove; "
       "use delete_range for it"},
      {"a closing semicolon may go", "package p\nfunc A() {};\nfunc B() {}\n", R"("name":"A")",
       "package p\nfunc B() {}\n"},
      {"the keyword of a lone type on its own line goes too", "package p\ntype\nT int\nvar v T\n",
       R"("name":"T")", "package p\nvar v T\n"},
  };
  DeleteSymbol tool = MakeTool();
  for (const auto& c : cases) {
    std::string path = Write("x.go", c.Src);
    std::string got = RunTool(tool, R"({"path":"x.go",)" + c.Args + "}");
    if (c.Want.starts_with("error: ")) {
      EXPECT_EQ(got, c.Want) << c.Name;
      EXPECT_EQ(testing::ReadFile(path), c.Src) << c.Name << ": the file must stay as it was";
    } else {
      EXPECT_FALSE(got.starts_with("error: ")) << c.Name << ": " << got;
      EXPECT_EQ(testing::ReadFile(path), c.Want) << c.Name;
    }
  }
}

TEST_F(DeleteSymbolTest, ChecksArgumentsAndPathsBeforeReading) {
  Write("README.md", "text");
  Write("Makefile", "all:");
  Write("Util.GO", "package p\nfunc U() {}\n");
  tmp_.WriteFile("outside.go", "package p\nfunc O() {}\n");
  const struct {
    std::string Args, Want;
  } cases[] = {
      {R"({"name":"U"})", "error: path is required"},
      {R"({"path":"Util.GO"})", "error: name is required"},
      {R"({"path":"README.md","name":"x"})",
       "error: delete_symbol only supports Go files \u2014 use delete_range for .md files"},
      {R"({"path":"Makefile","name":"x"})",
       "error: delete_symbol only supports Go files \u2014 use delete_range for  files"},
      {R"({"path":7,"name":"x"})", "error: invalid args: "},
      {R"({"path":"gone.go","name":"x"})", "error: read " + w_ + "/gone.go: "},
      {R"({"path":"../outside.go","name":"O"})",
       "error: path \"" + base_ + "/outside.go\" is outside the writable roots"},
  };
  DeleteSymbol tool = MakeTool();
  for (const auto& c : cases) {
    std::string got = RunTool(tool, c.Args);
    EXPECT_TRUE(got.starts_with(c.Want)) << c.Args << " gave " << got;
  }
  EXPECT_EQ(testing::ReadFile(base_ + "/outside.go"), "package p\nfunc O() {}\n");
  EXPECT_FALSE(RunTool(tool, R"({"path":"Util.GO","name":"U"})").starts_with("error: "));
  EXPECT_EQ(testing::ReadFile(w_ + "/Util.GO"), "package p\n");
  EXPECT_EQ(RunTool(DeleteSymbol(), R"({"path":"x.go","name":"U"})"),
            "error: delete_symbol is not bound to a workspace");
}

TEST_F(DeleteSymbolTest, AnswersWithADiffOfRemovedLinesAndPreviewsWithoutWriting) {
  const std::string src = "package p\n\n// A.\nfunc A() {}\n\nfunc B() {}\n";
  std::string path = Write("x.go", src);
  DeleteSymbol tool = MakeTool();
  auto preview = tool.Preview(base::Background(), R"({"path":"x.go","name":"A"})");
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ(preview->Path, path);
  EXPECT_EQ(preview->Kind, "modify");
  EXPECT_EQ(preview->Removed, 2);
  EXPECT_EQ(preview->Added, 0);
  EXPECT_EQ(testing::ReadFile(path), src);
  std::string out = RunTool(tool, R"({"path":"x.go","name":"A"})");
  EXPECT_EQ(out, preview->Diff);
  EXPECT_NE(out.find("\n-// A.\n-func A() {}\n"), std::string::npos) << out;
  for (size_t at = 0; (at = out.find("\n+", at)) != std::string::npos; ++at) {
    EXPECT_TRUE(out.substr(at + 1).starts_with("+++")) << out;
  }
  EXPECT_EQ(testing::ReadFile(path), "package p\n\n\nfunc B() {}\n");
  auto other = tool.Preview(base::Background(), R"({"path":"README.md","name":"A"})");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "delete_symbol only supports Go files");
  auto outside = tool.Preview(base::Background(), R"({"path":"../o.go","name":"A"})");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().Message().starts_with("path \"" + base_ + "/o.go\" is outside"))
      << outside.error().Message();
}

// UTF-16 with a byte-order mark: the bytes of every line.
std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST_F(DeleteSymbolTest, KeepsTheEncodingAndRecordsTheWrite) {
  std::string wide = Write("wide.go", Utf16Le("package p\n\nfunc A() {}\nfunc B() {}\n"));
  std::string bom = Write("bom.go", "\xEF\xBB\xBFpackage p\nfunc A() {}\nfunc B() {}\n");
  std::vector<FileWriteIntent> intents;
  base::Context ctx = WithWriteIntentHook(base::Background(), [&](const FileWriteIntent& intent) {
    intents.push_back(intent);
    return base::Result<void>();
  });
  DeleteSymbol tool = MakeTool();
  ASSERT_FALSE(RunTool(tool, R"({"path":"wide.go","name":"A"})", ctx).starts_with("error: "));
  ASSERT_FALSE(RunTool(tool, R"({"path":"bom.go","name":"B"})", ctx).starts_with("error: "));
  EXPECT_EQ(testing::ReadFile(wide), Utf16Le("package p\n\nfunc B() {}\n"));
  EXPECT_EQ(testing::ReadFile(bom), "\xEF\xBB\xBFpackage p\nfunc A() {}\n");
  ASSERT_EQ(intents.size(), 2u);
  EXPECT_EQ(intents[0].Path, wide);
  EXPECT_EQ(intents[0].Route, "disk");
  EXPECT_EQ(tool.VerifyWrite(ctx, intents[0]), WriteVerification::kSatisfied);
  Write("bom.go", "package p\n");
  EXPECT_EQ(tool.VerifyWrite(ctx, intents[1]), WriteVerification::kConflict);
}

TEST_F(DeleteSymbolTest, AChangeMadeSinceTheReadRefusesTheWrite) {
  const std::string theirs = "package p\nfunc A() {}\nfunc Theirs() {}\n";
  std::string path = Write("x.go", "package p\nfunc A() {}\n");
  // Another writer changes the file between the read and the write.
  base::Context ctx = WithWriteIntentHook(base::Background(), [&](const FileWriteIntent&) {
    Write("x.go", theirs);
    return base::Result<void>();
  });
  EXPECT_EQ(RunTool(MakeTool(), R"({"path":"x.go","name":"A"})", ctx),
            "error: write " + path + ": file changed after it was read: " + path);
  EXPECT_EQ(testing::ReadFile(path), theirs);
}

TEST_F(DeleteSymbolTest, FollowsTheSessionRootsAndDeclaresItsFolder) {
  std::string other = base_ + "/other";
  tmp_.WriteFile("other/x.go", "package p\nfunc A() {}\n");
  auto set = std::make_shared<sandbox::WritableRootSet>(std::vector<std::string>{w_});
  ToolPtr bound = BindWriteRootSet(std::make_shared<DeleteSymbol>(MakeTool()), set);
  std::string args = R"({"path":")" + other + R"(/x.go","name":"A"})";
  EXPECT_TRUE(RunTool(*bound, args).starts_with("error: path ")) << RunTool(*bound, args);
  set->GrantSession({other});
  EXPECT_FALSE(RunTool(*bound, args).starts_with("error: ")) << RunTool(*bound, args);
  EXPECT_EQ(testing::ReadFile(other + "/x.go"), "package p\n");
  const auto* declarer = As<WriteAccessDeclarer>(*bound);
  ASSERT_NE(declarer, nullptr);
  auto declared = declarer->DeclareWriteAccess(R"({"path":"sub/y.go","name":"A"})");
  ASSERT_TRUE(declared) << declared.error().Message();
  EXPECT_EQ(declared->Directories, std::vector<std::string>{w_ + "/sub"});
}

}  // namespace
}  // namespace quillmar::tool::builtin
