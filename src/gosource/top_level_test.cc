#include "gosource/top_level.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::gosource {
namespace {

using namespace std::string_view_literals;

std::string ReceiverText(const ReceiverType& r) {
  std::string stars(static_cast<size_t>(r.Pointers), '*');
  switch (r.Shape) {
    case ReceiverType::Form::kName:
      return stars + r.Name;
    case ReceiverType::Form::kQualified:
      return stars + r.Qualifier + "." + r.Name;
    case ReceiverType::Form::kOther:
      return stars + "?";
  }
  return "";
}

// One line per declared name: kind, name, line and what the kind adds.
std::string Summary(const Decl& d) {
  std::string out;
  switch (d.Kind) {
    case DeclKind::kFunc:
      out = d.HasReceiver ? "method (" + ReceiverText(d.Receiver) + ") " : "func ";
      break;
    case DeclKind::kType:
      out = "type ";
      break;
    case DeclKind::kConst:
      out = "const ";
      break;
    case DeclKind::kVar:
      out = "var ";
      break;
  }
  out += d.Name + ":" + std::to_string(d.NameLine);
  if (d.Kind == DeclKind::kType) {
    out += d.Form == TypeForm::kStruct      ? " struct"
           : d.Form == TypeForm::kInterface ? " interface"
                                            : "";
  }
  if (d.SpecNames.size() > 1) {
    out += " [";
    for (size_t i = 0; i < d.SpecNames.size(); ++i) out += (i ? " " : "") + d.SpecNames[i];
    out += "]";
  }
  return out;
}

std::vector<std::string> Summaries(std::string_view src) {
  auto decls = ParseTopLevel(src);
  if (!decls) return {"error: " + decls.error().Message()};
  std::vector<std::string> out;
  for (const Decl& d : *decls) out.push_back(Summary(d));
  return out;
}

struct DeclCase {
  const char* Name;
  std::string_view Src;
  std::vector<std::string> Want;
};

TEST(ParseTopLevel, FindsDeclarationsPastCommentsStringsAndBrackets) {
  const DeclCase cases[] = {
      {"plain",
       "package p\n\nfunc F() {}\n\ntype T struct{}\n\nvar V = 1\n\nconst C = 2\n",
       {"func F:3", "type T:5 struct", "var V:7", "const C:9"}},
      {"braces inside comments, strings, raw strings and runes",
       "package p\n"
       "// func NotHere() {\n"
       "/* } func Nor() { */\n"
       "func A() {\n"
       "\ts := \"}\\\" func X() {\"\n"
       "\tr := `}\n"
       "func Y() {`\n"
       "\tc := '}'\n"
       "\td := '\\''\n"
       "\te := '\"'\n"
       "\tf := '`'\n"
       "\t_ = func() { if true { { } } }\n"
       "}\n"
       "func B() {}\n",
       {"func A:4", "func B:14"}},
      {"receivers",
       "package p\n"
       "func (p *Pool) Get() {}\n"
       "func (Pool) Len() int { return 0 }\n"
       "func (p *pkg.T) Q() {}\n"
       "func (l *List[T]) Push(v T) {}\n"
       "func (a, b T) Two() {}\n"
       "func (p **T) Deep() {}\n"
       "func (_ *T) Blank() {}\n"
       "func (p (T)) Paren() {}\n"
       "func () NoRecv() {}\n"
       "func (m M[K, V]) Gen() {}\n",
       {"method (*Pool) Get:2", "method (Pool) Len:3", "method (*pkg.T) Q:4", "method (*?) Push:5",
        "method (T) Two:6", "method (**T) Deep:7", "method (*T) Blank:8", "method (?) Paren:9",
        "func NoRecv:10", "method (?) Gen:11"}},
      {"result types with braces, generics and body-less functions",
       "package p\n"
       "func S() struct{ x int } { return struct{ x int }{} }\n"
       "func I() interface{ M() } { return nil }\n"
       "func F() func() map[string]struct{} { return nil }\n"
       "func G[T any, U comparable](t T) (u U, err error) { return }\n"
       "func Asm(x int) int\n"
       "func Ch() <-chan struct{} { return nil }\n",
       {"func S:2", "func I:3", "func F:4", "func G:5", "func Asm:6", "func Ch:7"}},
      {"type forms",
       "package p\n"
       "type A = struct{}\n"
       "type B interface{ M() }\n"
       "type C func() struct{}\n"
       "type List[T any] struct{ v []T }\n"
       "type Arr [N]struct{}\n"
       "type Expr [n * 2]int\n"
       "type Set[K comparable, V []int] map[K]V\n"
       "type Slice []struct{}\n"
       "type Paren (struct{})\n"
       "type Inst List[int]\n",
       {"type A:2 struct", "type B:3 interface", "type C:4", "type List:5 struct", "type Arr:6",
        "type Expr:7", "type Set:8", "type Slice:9", "type Paren:10", "type Inst:11"}},
      {"groups and multi-name specifications",
       "package p\n"
       "import (\n\t\"fmt\"\n\tx \"os\"\n\t. \"strings\"\n)\n"
       "import _ \"embed\"\n"
       "const (\n\tA = iota\n\tB\n\tC, D = 1, 2\n)\n"
       "var a, b = 1, 2\n"
       "var (\n\tm = map[string]int{\n\t\t\"x\": 1,\n\t}\n\t_ = fmt.Sprint\n\tf func() = nil\n)\n"
       "type (\n\tX int\n\tY struct {\n\t\tz int\n\t}\n)\n",
       {"const A:9", "const B:10", "const C:11 [C D]", "const D:11 [C D]", "var a:13 [a b]",
        "var b:13 [a b]", "var m:15", "var _:18", "var f:19", "type X:22", "type Y:23 struct"}},
      {"explicit semicolons, a byte-order mark and CRLF line ends",
       "\xEF\xBB\xBFpackage p; func a() {}; func b() {}\r\nvar c int\r\n",
       {"func a:1", "func b:1", "var c:2"}},
      {"an empty file body", "package p\n", {}},
      {"groups inside a function body",
       "package p\nfunc F() {\n\tvar (\n\t\ta = 1\n\t)\n\tconst (\n\t\tb = 2\n\t)\n\t_ = a + "
       "b\n}\n",
       {"func F:2"}},
      {"identifiers beyond ASCII",
       "package p\nfunc Größe() {}\nvar π = 3.14\n",
       {"func Größe:2", "var π:3"}},
      {"numbers with exponents",
       "package p\nvar x = 1e+3 + 0x1p-2 + .5\nvar y = 0xE+1\n",
       {"var x:2", "var y:3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Summaries(c.Src), c.Want) << c.Name;
  }
}

TEST(ParseTopLevel, RefusesWhatTheLanguageRefuses) {
  const struct {
    const char* Name;
    std::string_view Src;
    std::string_view Want;
  } cases[] = {
      {"no package clause", "func F() {}\n", "1:1: expected 'package', found 'func'"},
      {"unterminated string", "package p\nvar s = \"abc\n", "2:9: string literal not terminated"},
      {"unterminated raw string", "package p\nvar s = `abc\n",
       "2:9: raw string literal not terminated"},
      {"unterminated comment", "package p\n/* never closed\nfunc F() {}\n",
       "2:1: comment not terminated"},
      {"empty rune", "package p\nvar r = ''\n",
       "2:9: empty rune literal or unescaped ' in rune literal"},
      {"long rune", "package p\nvar r = 'ab'\n", "2:9: more than one character in rune literal"},
      {"unbalanced brace", "package p\nfunc F() {\n", "3:1: unexpected EOF, expected }"},
      {"mismatched bracket", "package p\nfunc F() { (] }\n", "2:13: unexpected ]"},
      {"statement at top level", "package p\nx := 1\n", "2:1: expected declaration, found 'x'"},
      {"import after a declaration", "package p\nvar a = 1\nimport \"os\"\n",
       "3:1: imports must appear before other declarations"},
      {"variable without type or value", "package p\nvar x\n",
       "2:6: missing variable type or initialization"},
      {"first constant without value", "package p\nconst (\n\tA\n)\n",
       "3:3: missing init expr for const declaration"},
      {"method with type parameters", "package p\nfunc (t T) M[U any]() {}\n",
       "2:13: method must have no type parameters"},
      {"function without name", "package p\nfunc () {}\n",
       "2:9: expected function name, found '{'"},
      {"invalid UTF-8", "package p\n// \xff\n", "2:4: illegal UTF-8 encoding"},
      {"NUL byte", "package p\nvar s = \"\0\"\n"sv, "2:10: illegal character NUL"},
      {"stray character", "package p\n@\n", "2:1: invalid character @"},
      {"two declarations on one line", "package p\nvar a = 1 var b = 2\n",
       "2:11: expected ';', found 'var'"},
      {"escape at a line end", "package p\nvar s = \"a\\\n\"\n",
       "2:11: escape sequence not terminated"},
      {"newline inside a receiver", "package p\nfunc (t T\n) M() {}\n",
       "2:10: unexpected newline, expected ',' or )"},
      {"a call continued without a comma", "package p\nvar x = f(1,\n\t2\n)\n",
       "3:3: unexpected newline, expected ',' or )"},
      {"an index continued on the next line", "package p\nvar y = a[1\n]\n",
       "2:12: unexpected newline, expected ',' or ]"},
      {"a semicolon in parentheses", "package p\nfunc F(a int; b int) {}\n",
       "2:13: unexpected ';', expected ',' or )"},
  };
  for (const auto& c : cases) {
    auto decls = ParseTopLevel(c.Src);
    ASSERT_FALSE(decls) << c.Name;
    EXPECT_EQ(decls.error().Message(), c.Want) << c.Name;
  }
}

// The bytes a declaration covers, from its doc comment when it has one.
TEST(ParseTopLevel, SpansAndDocComments) {
  const struct {
    const char* Name;
    std::string_view Src;
    std::string_view Decl;
    std::string_view WantDoc;   // from Doc to End; empty: no doc
    std::string_view WantSpan;  // from Start to End
    bool WantDeclDoc = false;
  } cases[] = {
      {"doc right above", "package p\n\n// F does.\n// More.\nfunc F() {\n}\n", "F",
       "// F does.\n// More.\nfunc F() {\n}", "func F() {\n}"},
      {"a blank line cuts the doc off", "package p\n\n// Not F's.\n\nfunc F() {}\n", "F", "",
       "func F() {}"},
      {"a comment trailing the line before is not doc",
       "package p\nvar a = 1 // about a\nfunc F() {}\n", "F", "", "func F() {}"},
      {"the trailing comment stays apart from a doc under it",
       "package p\nvar a = 1 // about a\n// F.\nfunc F() {}\n", "F", "// F.\nfunc F() {}",
       "func F() {}"},
      {"a block comment doc", "package p\n/*\nF.\n*/\nfunc F() {}\n", "F",
       "/*\nF.\n*/\nfunc F() {}", "func F() {}"},
      {"body-less function ends at its signature", "package p\nfunc Asm(x int) (int, error)\n",
       "Asm", "", "func Asm(x int) (int, error)"},
      {"a value spec ends at its last value", "package p\nvar a, b = f(1,\n\t2), 3 // c\n", "b", "",
       "b = f(1,\n\t2), 3"},
      {"a typed spec without value ends at its type", "package p\nvar x map[string]int\n", "x", "",
       "x map[string]int"},
      {"a grouped spec has its own doc",
       "package p\n// Group.\nconst (\n\t// A.\n\tA = 1\n\tB = 2\n)\n", "A", "// A.\n\tA = 1",
       "A = 1", true},
      {"a grouped spec without its own doc", "package p\n// Group.\nconst (\n\tA = 1\n\tB = 2\n)\n",
       "B", "", "B = 2", true},
      {"a type spec ends at its type", "package p\n// T.\ntype T struct {\n\tx int\n}\n", "T", "",
       "T struct {\n\tx int\n}", true},
  };
  for (const auto& c : cases) {
    auto decls = ParseTopLevel(c.Src);
    ASSERT_TRUE(decls) << c.Name << ": " << decls.error().Message();
    const Decl* found = nullptr;
    for (const Decl& d : *decls) {
      if (d.Name == c.Decl) found = &d;
    }
    ASSERT_NE(found, nullptr) << c.Name;
    EXPECT_EQ(c.Src.substr(found->Start, found->End - found->Start), c.WantSpan) << c.Name;
    if (c.WantDoc.empty()) {
      EXPECT_FALSE(found->Doc) << c.Name;
    } else {
      ASSERT_TRUE(found->Doc) << c.Name;
      EXPECT_EQ(c.Src.substr(*found->Doc, found->End - *found->Doc), c.WantDoc) << c.Name;
    }
    EXPECT_EQ(found->DeclDoc.has_value(), c.WantDeclDoc) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::gosource
