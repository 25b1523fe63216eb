#include "tool/builtin/codeindex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "testing/temp_dir.h"
#include "tool/builtin/workspace_frame.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;

std::string RunIndex(const CodeIndex& tool, std::string_view args,
                     const base::Context& ctx = base::Background()) {
  auto out = tool.Execute(ctx, args);
  return out ? *out : "error: " + out.error().Message();
}

// "kind shown-name — signature" of each symbol, one per line.
std::string Symbols(std::string_view ext, std::string_view text) {
  std::string out;
  for (const auto& s : detail::CodeSymbolsOf("f", ext, text)) {
    if (!out.empty()) out += "\n";
    out += std::to_string(s.Line) + " " + s.Kind + " " + (s.Parent.empty() ? "" : s.Parent + ".") +
           s.Name + " \u2014 " + s.Signature;
  }
  return out;
}

// A line of n blank lines then text, so a declaration lands on a known line.
std::string At(int line, std::string_view text) {
  return std::string(static_cast<size_t>(line - 1), '\n') + std::string(text);
}

TEST(CodeIndexTest, ModelFacingTextsAreFixed) {
  CodeIndex tool;
  EXPECT_EQ(tool.Name(), "code_index");
  EXPECT_TRUE(tool.ReadOnly());
  EXPECT_EQ(tool.Description(),
            "Lightweight built-in code symbol index. Prefer lsp_* for language semantics and "
            "installed code graph MCP tools for call graph, impact, and architecture "
            "relationships; use this as the local fallback for file outlines and symbol "
            "definition candidates, then verify with read_file or grep.");
  ASSERT_TRUE(base::ParseJson(tool.Schema()));
  // Byte for byte: the key order is part of what the model sees.
  EXPECT_EQ(
      tool.Schema(),
      R"({"type":"object","properties":{)"
      R"("action":{"type":"string","enum":["outline","search"],"description":"outline lists symbols under path; search finds symbol definition candidates by name."},)"
      R"("path":{"type":"string","description":"File or directory path to inspect (default \".\")."},)"
      R"("query":{"type":"string","description":"Symbol name or substring for action=search."},)"
      R"("kind":{"type":"string","description":"Optional symbol kind filter, such as func, method, class, type, interface, const, var, struct, enum, trait."},)"
      R"("limit":{"type":"integer","minimum":1,"description":"Maximum symbols to return (default 100, max 200)."}},)"
      R"("required":["action"]})");
}

TEST(CodeIndexTest, LinePatternsOfEachLanguage) {
  const struct {
    const char* Ext;
    std::string Text;
    std::string Want;
  } cases[] = {
      {".py", "class Foo(Base):\n    async def fetch(url):\n",
       "1 class Foo \u2014 class Foo(Base):\n2 func fetch \u2014 async def fetch(url):"},
      {".py", "def f():\r\n", "1 func f \u2014 def f():"},
      {".py",
       "\xEF\xBB\xBF"
       "def first():\ndef second():\n",
       "2 func second \u2014 def second():"},
      {".rs", "pub(crate) fn build(x: u8) {\nstruct S;\n",
       "1 fn build \u2014 pub(crate) fn build(x: u8) {\n2 struct S \u2014 struct S;"},
      {".kt", "data class User(", "1 class User \u2014 data class User("},
      {".java", "public interface Shape {\n  public static void main(String[] args) {\n",
       "1 interface Shape \u2014 public interface Shape {\n"
       "2 method main \u2014 public static void main(String[] args) {"},
      {".cs", "public sealed record Point(int X);",
       "1 record Point \u2014 public sealed record Point(int X);"},
      {".c", "int main(void) {\nint f(int);\n", "1 func main \u2014 int main(void) {"},
      // Bytes that are not UTF-8 are matched as bytes.
      {".cc", "int h(char c = '\xff')", "1 func h \u2014 int h(char c = '\xff')"},
      {".ts", "export const run = async (x) => {\nexport default class App\n",
       "1 func run \u2014 export const run = async (x) => {\n2 class App \u2014 export default "
       "class App"},
      {".tsx", "export interface Props {\ntype Id = string\nenum E {}\nconst f = x => x\n",
       "1 interface Props \u2014 export interface Props {\n2 type Id \u2014 type Id = string\n"
       "3 enum E \u2014 enum E {}\n4 func f \u2014 const f = x => x"},
      {".js", "function $init() {", "1 func $init \u2014 function $init() {"},
      // UTF-16 text is not decoded.
      {".py", std::string("d\0e\0f\0 \0g\0(\0)\0:\0", 16), ""},
      {".PY", "def f():", ""},
      {".txt", "def f():", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Symbols(c.Ext, c.Text), c.Want) << c.Ext << " " << c.Text;
  }
}

TEST(CodeIndexTest, ALineTooLongDropsTheWholeFile) {
  std::string before = "def kept():\n";
  EXPECT_EQ(Symbols(".py", before + std::string(65535, 'x') + "\n"),
            "1 func kept \u2014 def kept():");
  EXPECT_EQ(Symbols(".py", before + std::string(65536, 'x') + "\n"), "");
  EXPECT_EQ(Symbols(".py", before + std::string(65536, 'x')), "");
}

TEST(CodeIndexTest, GoDeclarations) {
  std::string pool = "package store\n" + At(11, "type Pool struct{ n int }\n") +
                     At(8, "func (p *Pool) Get() int { return p.n }\n") +
                     At(21, "func NewPool() *Pool { return &Pool{} }\n");
  EXPECT_EQ(Symbols(".go", pool),
            "12 struct Pool \u2014 struct Pool\n20 method Pool.Get \u2014 func (Pool) Get\n"
            "41 func NewPool \u2014 func NewPool");
  EXPECT_EQ(Symbols(".go",
                    "package p\n"
                    "func (l *List[T]) Push() {}\n"
                    "func (x *pkg.T) Q() {}\n"
                    "var a, b = 1, 2\n"
                    "type I interface{}\n"
                    "type F func()\n"
                    "const _ = 0\n"),
            "2 method Push \u2014 func Push\n3 method pkg.T.Q \u2014 func (pkg.T) Q\n"
            "4 var a \u2014 var a\n4 var b \u2014 var b\n5 interface I \u2014 interface I\n"
            "6 type F \u2014 type F\n7 const _ \u2014 const _");
  // A fault anywhere drops the file, one inside a body the declarations
  // do not show included.
  for (std::string_view broken : {"package p\nfunc A() {}\nfunc B( {}\n",
                                  "package p\nfunc A() { x := }\nfunc B() {}\n",
                                  "package p\nfunc A() { return 1 + }\ntype T struct{}\n",
                                  "package p\nvar v = f(\n\t1,\n\t2\n)\nfunc B() {}\n"}) {
    EXPECT_EQ(Symbols(".go", broken), "") << broken;
  }
}

class CodeIndexTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.Path()).string();
    w_ = base_ + "/w";
    Write("w/internal/store/pool.go", "package store\n" + At(11, "type Pool struct{}\n") +
                                          At(8, "func (p *Pool) Get() {}\n") +
                                          At(21, "func NewPool() *Pool { return nil }\n"));
    Write("w/app/main.py", "class PoolManager:\n    def run(self):\n        pass\n");
    Write("w/web/ui.ts", "export function poolSize() {}\n");
    Write("w/build/gen.py", "def generated():\n");
    Write("w/sub/vendor/dep.py", "def vendored():\n");
    Write("w/.hidden/h.py", "def hidden():\n");
    Write("w/secret/s.py", "def secret():\n");
    Write("w/README.md", "def not_code():\n");
    Write("outside/o.py", "def outside():\n");
  }
  void Write(std::string_view rel, std::string_view text) { tmp_.WriteFile(rel, text); }
  CodeIndex Tool() const { return CodeIndex({w_, ReadRules{{w_ + "/secret"}, {}, {}}}); }

  testing::TempDir tmp_;
  std::string base_;
  std::string w_;
};

TEST_F(CodeIndexTree, OutlinesAndSearches) {
  CodeIndex tool = Tool();
  const std::string all =
      ".hidden/h.py:1: func hidden \u2014 def hidden():\n"
      "app/main.py:1: class PoolManager \u2014 class PoolManager:\n"
      "app/main.py:2: func run \u2014 def run(self):\n"
      "internal/store/pool.go:12: struct Pool \u2014 struct Pool\n"
      "internal/store/pool.go:20: method Pool.Get \u2014 func (Pool) Get\n"
      "internal/store/pool.go:41: func NewPool \u2014 func NewPool\n"
      "web/ui.ts:1: func poolSize \u2014 export function poolSize() {}";
  const struct {
    std::string Args, Want;
  } cases[] = {
      {R"({"action":"outline"})", all},
      {R"({"action":" OUTLINE ","path":""})", all},
      {R"({"action":"outline","path":"."})", all},
      {R"({"action":"outline","path":"internal/store/pool.go","kind":"METHOD"})",
       "internal/store/pool.go:20: method Pool.Get \u2014 func (Pool) Get"},
      {R"({"action":"search","query":"pool"})",
       "app/main.py:1: class PoolManager \u2014 class PoolManager:\n"
       "internal/store/pool.go:12: struct Pool \u2014 struct Pool\n"
       "internal/store/pool.go:20: method Pool.Get \u2014 func (Pool) Get\n"
       "internal/store/pool.go:41: func NewPool \u2014 func NewPool\n"
       "web/ui.ts:1: func poolSize \u2014 export function poolSize() {}"},
      {R"({"action":"search","query":"Get","kind":"func"})", "(no symbols)"},
      {R"({"action":"outline","kind":"function"})", "(no symbols)"},
      {R"({"action":"outline","kind":"FUNC","path":"app"})",
       "app/main.py:2: func run \u2014 def run(self):"},
      // A tree that holds exactly the limit still says it may hold more.
      {R"({"action":"outline","path":"app","limit":2})",
       "app/main.py:1: class PoolManager \u2014 class PoolManager:\n"
       "app/main.py:2: func run \u2014 def run(self):\n"
       "... (truncated; narrow path/query/kind or raise limit)"},
      {R"({"action":"outline","limit":2})",
       ".hidden/h.py:1: func hidden \u2014 def hidden():\n"
       "app/main.py:1: class PoolManager \u2014 class PoolManager:\n"
       "... (truncated; narrow path/query/kind or raise limit)"},
      // A skipped directory is indexed when it is the root itself.
      {R"({"action":"outline","path":"build"})",
       "build/gen.py:1: func generated \u2014 def generated():"},
      {R"({"action":"outline","path":"sub"})", "(no symbols)"},
      {R"({"action":"outline","path":"secret"})", "(no symbols)"},
      {R"({"action":"outline","path":"secret/s.py"})", "(no symbols)"},
      {R"({"action":"outline","path":"README.md"})", "(no symbols)"},
      {R"({"action":"outline","path":"../outside"})",
       base_ + "/outside/o.py:1: func outside \u2014 def outside():"},
      {R"({"action":"outline","path":")" + base_ + R"(/outside/o.py"})",
       base_ + "/outside/o.py:1: func outside \u2014 def outside():"},
      {R"({"action":"find"})", "error: action must be outline or search"},
      {R"({"action":"search","query":"  "})", "error: query is required for action=search"},
      {R"({"action":"outline","limit":"9"})", "error: invalid args: "},
      {R"({"action":"outline","path":"missing"})",
       "error: code_index " + w_ + "/missing: stat " + w_ + "/missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    std::string got = RunIndex(tool, c.Args);
    if (c.Want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.Want)) << c.Args << " gave " << got;
    } else {
      EXPECT_EQ(got, c.Want) << c.Args;
    }
  }
}

TEST_F(CodeIndexTree, LinksAreNotFollowedIntoDirectoriesButFilesAreRead) {
  ASSERT_EQ(::symlink((w_ + "/app").c_str(), (base_ + "/applink").c_str()), 0);
  ASSERT_EQ(::symlink((base_ + "/outside/o.py").c_str(), (w_ + "/web/linked.py").c_str()), 0);
  ASSERT_EQ(::symlink((w_ + "/secret/s.py").c_str(), (w_ + "/web/secret_link.py").c_str()), 0);
  CodeIndex tool = Tool();
  EXPECT_EQ(RunIndex(tool, R"({"action":"outline","path":"../applink"})"), "(no symbols)");
  EXPECT_EQ(RunIndex(tool, R"({"action":"outline","path":"web"})"),
            "web/linked.py:1: func outside \u2014 def outside():\n"
            "web/ui.ts:1: func poolSize \u2014 export function poolSize() {}");
}

TEST_F(CodeIndexTree, LimitsOfSymbolsFilesAndSizes) {
  std::string many;
  for (int i = 0; i < 250; ++i) many += "def f" + std::to_string(1000 + i) + "():\n";
  Write("big/many.py", many);
  // Filled with short lines: only the size counts against them.
  auto filled = [](std::string text, size_t size) {
    while (text.size() < size) text += std::string(1000, '#') + "\n";
    text.resize(size);
    return text;
  };
  Write("big/exact.py", filled("def exact():\n", 1 << 20));
  Write("big/huge.py", filled("def huge():\n", (1 << 20) + 1));
  CodeIndex tool = CodeIndex({base_ + "/big", {}});
  // The first line, the last line and the count of lines.
  auto lines = [&](std::string_view args) {
    std::string out = RunIndex(tool, args);
    return std::vector<std::string>{out.substr(0, out.find('\n')), out.substr(out.rfind('\n') + 1),
                                    std::to_string(std::count(out.begin(), out.end(), '\n') + 1)};
  };
  const std::string cut = "... (truncated; narrow path/query/kind or raise limit)";
  // A file of exactly 1 MiB is read, a larger one is not: 251 symbols in all.
  EXPECT_EQ(lines(R"({"action":"search","query":"def"})"),
            (std::vector<std::string>{"exact.py:1: func exact \u2014 def exact():", cut, "101"}));
  EXPECT_EQ(RunIndex(tool, R"({"action":"search","query":"huge"})"), "(no symbols)");
  EXPECT_EQ(lines(R"({"action":"search","query":"def","limit":0})")[2], "101");
  EXPECT_EQ(lines(R"({"action":"search","query":"def","limit":-5})")[2], "101");
  EXPECT_EQ(lines(R"({"action":"search","query":"def","limit":500})")[2], "201");
  EXPECT_EQ(lines(R"({"action":"outline","limit":150})")[1], cut);
  EXPECT_EQ(lines(R"({"action":"outline","kind":"func","limit":200})")[1], cut);
}

TEST_F(CodeIndexTree, TheWalkKeepsAtMostTwoThousandFiles) {
  for (int i = 0; i < 2000; ++i) Write("cap/a" + std::to_string(1000 + i) + ".py", "x = 1\n");
  Write("cap/z.py", "def last():\n");
  CodeIndex tool = CodeIndex({base_ + "/cap", {}});
  EXPECT_EQ(RunIndex(tool, R"({"action":"outline"})"), "(no symbols)");
  Write("cap/a1000.py", "def first():\n");
  EXPECT_EQ(RunIndex(tool, R"({"action":"outline","kind":"func"})"),
            "a1000.py:1: func first \u2014 def first():\n"
            "... (truncated; narrow path/query/kind or raise limit)");
}

TEST_F(CodeIndexTree, ACancelledCallStopsWithTheContextError) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  CodeIndex tool = Tool();
  EXPECT_EQ(RunIndex(tool, R"({"action":"outline"})", ctx),
            "error: code_index walk " + w_ + ": context canceled");
  EXPECT_EQ(RunIndex(tool, R"({"action":"outline","path":"app/main.py"})", ctx),
            "error: context canceled");
}

TEST_F(CodeIndexTree, TheWorkspaceInstanceReadsFromItsWorkingDirectory) {
  Workspace ws;
  ws.WorkDir = w_;
  ws.ForbidRoots = {w_ + "/app"};
  auto frame = WorkspaceFrame::New(ws);
  ASSERT_TRUE(frame) << frame.error().Message();
  ToolPtr bound = CodeIndex().ForWorkspace(*frame, ws);
  auto out = bound->Execute(base::Background(), R"({"action":"search","query":"pool"})");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out,
            "internal/store/pool.go:12: struct Pool \u2014 struct Pool\n"
            "internal/store/pool.go:20: method Pool.Get \u2014 func (Pool) Get\n"
            "internal/store/pool.go:41: func NewPool \u2014 func NewPool\n"
            "web/ui.ts:1: func poolSize \u2014 export function poolSize() {}");
}

}  // namespace
}  // namespace quillmar::tool::builtin
