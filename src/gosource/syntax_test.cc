#include "gosource/syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "gosource/top_level.h"

namespace quillmar::gosource {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::string Check(std::string_view src) {
  auto checked = CheckSyntax(src);
  return checked ? "ok" : checked.error().Message();
}

std::string InBody(std::string_view statements) {
  return "package p\n\nfunc f() {\n" + std::string(statements) + "\n}\n";
}

// Whole files, one construct of the language in each.
TEST(SyntaxTest, AcceptsEveryDeclarationForm) {
  const struct {
    const char* Name;
    const char* Src;
  } cases[] = {
      {"package clause alone", "package main\n"},
      {"imports, single and grouped, named, dot and blank",
       "package p\n\nimport \"fmt\"\nimport (\n\t\"os\"\n\tstr \"strings\"\n\t. \"math\"\n\t_ "
       "\"embed\"\n)\nimport `net/http`\n"},
      {"constants with iota, types and implicit repetition",
       "package p\n\nconst (\n\tKB ByteSize = 1 << (10 * (iota + 1))\n\tMB\n\tGB\n)\n\nconst "
       "x, y = 1, \"two\"\nconst z float64 = 0x1p-2\n"},
      {"variables typed, initialised and grouped",
       "package p\n\nvar (\n\tmu sync.Mutex\n\tcache = map[string][]byte{}\n\ta, b int = 1, "
       "2\n)\nvar ErrShort = errors.New(\"short\")\n"},
      {"structs with embedded fields and tags",
       "package p\n\ntype Conn struct {\n\tsync.Mutex\n\t*bufio.Reader\n\tio.Writer\n\tList[int]\n"
       "\tname, addr string `json:\"name\"`\n\tbuf [64]byte\n\tq []chan<- error \"q\"\n\tfn func(int) "
       "(int, error)\n\tanon struct{ x, y int }\n}\n"},
      {"interfaces with methods, embeddings and type elements",
       "package p\n\ntype ReadCloser interface {\n\tio.Reader\n\tClose() error\n\tRead(p []byte) (n "
       "int, err error)\n}\n\ntype Number interface {\n\t~int | ~int64 | float64\n}\n\ntype "
       "Stringish interface {\n\t~string | []byte\n\tString() string\n}\n"},
      {"generic types and functions with constraints",
       "package p\n\ntype List[T any] struct {\n\tnext *List[T]\n\tval  T\n}\n\ntype Pair[K "
       "comparable, V any] struct{ k K; v V }\n\nfunc Map[S ~[]E, E, R any](s S, f func(E) R) "
       "[]R {\n\tout := make([]R, 0, len(s))\n\tfor _, v := range s {\n\t\tout = append(out, "
       "f(v))\n\t}\n\treturn out\n}\n\nfunc Ptr[T any, PT interface{ *T }](v T) PT { return "
       "PT(&v) }\n"},
      {"type parameters told from array lengths",
       "package p\n\ntype A [N]int\ntype B [N * 2]int\ntype C[P *Q] struct{}\ntype D[P *Q,] "
       "struct{}\ntype E[P *struct{}] int\ntype F[P ~int | ~uint] []P\ntype G []T\ntype H[P "
       "interface{ M() }] int\n"},
      {"methods on generic and qualified receivers",
       "package p\n\nfunc (l *List[T]) Push(v T) { l.next = &List[T]{val: v} }\nfunc (m "
       "Map[K, V]) Len() int { return len(m) }\nfunc (List[T]) Kind() string { return \"list\" "
       "}\nfunc (*T) Ptr() {}\n"},
      {"aliases and every kind of type", "package p\n\ntype (\n\tAlias = string\n\tCh <-chan "
       "chan<- int\n\tFn func(a, b int, rest ...string) (ok bool)\n\tM map[[2]string]*[]T\n\tV "
       "func(...interface{})\n\tP (*int)\n)\n"},
      {"external functions without a body", "package p\n\nfunc now() (sec int64, nsec int32)\n"},
      {"named and unnamed parameters", "package p\n\nfunc a(int, string) {}\nfunc b(x, y int, s "
       "string) {}\nfunc c(int, s string) {}\nfunc d(pkg.T, []int, ...int) {}\nfunc e(a [4]int, "
       "b List[int]) {}\n"},
      {"literals of every form",
       "package p\n\nvar (\n\ti = []any{0, 42, 0600, 0o600, 0x_BadFace, 0b1010, 1_000_000, 08.5, "
       "1e10, .25, 1.5e-3, 0x1.fp+2, 1i, 0123i, 'a', '\\n', '\\x41', '\\u00e9', '\\U0001F600', "
       "'\\'', '\\000'}\n\ts = \"tab\\t\\\"q\\\" \\u2318\" + `raw \\ \"`\n)\n"},
      {"identifiers beyond ASCII", "package p\n\nvar größe, π, 名前 = 1, 3.14, \"x\"\nvar x٣ = "
       "1\n"},
      {"semicolons written out and a byte-order mark",
       "\xEF\xBB\xBFpackage p; import \"os\"; func F() { a := 1; _ = a; }; var v = os.Args\n"},
      {"comments everywhere", "// Package p.\npackage p /* here */\n\nfunc F( /* a */ a int, // "
       "b\n\tb int) {\n\treturn /* nothing */\n}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.Src), "ok") << c.Name;
}

// Statements and expressions inside one function body.
TEST(SyntaxTest, AcceptsEveryStatementAndExpression) {
  const struct {
    const char* Name;
    const char* Body;
  } cases[] = {
      {"assignments", "x := 1\nx, y = y, x\nx += 2\nx <<= 1\nx &^= 3\n_ = x\na[i], m[k] = f()"},
      {"inc, dec and send", "i++\np.n--\nch <- v\n<-done"},
      {"if with init and else chains",
       "if err := f(); err != nil {\n\treturn\n} else if x > 0 {\n\tg()\n} else {\n\th()\n}"},
      {"three-clause, condition and infinite for", "for i := 0; i < n; i++ {\n}\nfor ;; {\n}\nfor "
       "x < 10 {\n\tx *= 2\n}\nfor {\n\tbreak\n}\nfor i := 0; i < n; {\n}"},
      {"range forms", "for k, v := range m {\n}\nfor i := range 10 {\n}\nfor range ch {\n}\nfor "
       "_, r = range \"héllo\" {\n}\nfor x := range seq {\n\t_ = x\n}"},
      {"expression switch", "switch x := f(); x {\ncase 1, 2:\n\tfallthrough\ncase 3:\ndefault:\n}"
       "\nswitch {\ncase a > b:\n}\nswitch ; {\n}"},
      {"type switches", "switch v := x.(type) {\ncase nil:\ncase int, *T, []byte, map[string]any, "
       "func() error, chan<- int:\n\t_ = v\ndefault:\n}\nswitch x.(type) {\n}\nswitch y := f(); "
       "t := y.(type) {\ncase interface{ M() }:\n\t_ = t\n}"},
      {"select", "select {\ncase v := <-ch:\n\t_ = v\ncase v, ok := <-ch:\n\t_, _ = v, ok\ncase x = "
       "<-ch:\ncase out <- 1:\ncase <-time.After(d):\ndefault:\n}"},
      {"go, defer and function literals",
       "go f(x)\ngo func() {\n\tdone <- struct{}{}\n}()\ndefer mu.Unlock()\ndefer func(n int) "
       "{}(1)"},
      {"labels, goto, break and continue", "outer:\n\tfor {\n\t\tfor {\n\t\t\tcontinue "
       "outer\n\t\t}\n\t\tbreak outer\n\t}\n\tgoto end\nend:"},
      {"blocks and declarations inside", "{\n\tconst c = 1\n\ttype local struct{ x int }\n\tvar "
       "v local\n\t_ = v\n}\n;"},
      {"operators and precedence", "_ = a + b*c - d/e%f<<2 | g&^h ^ ^i\n_ = !ok && x < y || p != "
       "nil && -n >= +m\n_ = *p + &v == nil\n_ = <-ch + ~x"},
      {"composite literals", "_ = []int{1, 2, 3}\n_ = [...]string{2: \"b\", 0: \"a\"}\n_ = "
       "map[string][]int{\"a\": {1}, \"b\": nil}\n_ = Point{X: 1, Y: 2}\n_ = &pkg.T{}\n_ = "
       "[][]Point{{{1, 2}}, {}}\n_ = List[int]{}\n_ = struct{ a int }{a: 1}\n_ = map[Key]int{{1, "
       "2}: 3}"},
      {"composite literals in control clauses", "if x == (T{}) {\n}\nfor _, v := range []T{a, b} "
       "{\n}\nswitch (Point{1, 2}) {\n}\nif v := f(T{}); v {\n}\nfor i := range [3]int{} {\n}\nif "
       "ok := m[K{1}]; ok {\n}"},
      {"conversions and method expressions", "_ = []byte(s)\n_ = (*T)(p)\n_ = (func())(nil)\n_ = "
       "(<-chan int)(c)\n_ = chan int(nil)\n_ = map[string]int(m)\n_ = interface{}(x)\n_ = "
       "(*T).Method\n_ = T.Method\n_ = func(int) int(f)"},
      {"index, slices and generic instantiation",
       "_ = a[i]\n_ = s[1:]\n_ = s[:n]\n_ = s[:]\n_ = s[lo:hi:max]\n_ = s[:hi:max]\n_ = "
       "Map[int, string]\n_ = Sum[float64](xs)\nf := Max[int]\n_ = m[[2]int{1, 2}]\n_ = "
       "Apply[[]int, func(int) bool](v, p)"},
      {"type assertions and calls", "v, ok := x.(io.Reader)\n_ = x.(*T).f\nf(a, b...)\nf(a, b,\n\tc,\n)"
       "\n_ = make([]int, n)\n_ = new(struct{ x int })\nfmt.Println(append(s[:i], s[i+1:]...)...)"},
      {"a function literal in a control clause", "if f := func() bool { return T{} == t }; f() "
       "{\n}\nfor _, g := range []func(){func() {}} {\n\tg()\n}"},
      {"a labelled empty statement before the brace", "if x {\n\tgoto L\n}\nL:"},
      {"channels of channels", "var c chan<- chan int\nvar d <-chan <-chan int\nvar e chan (<-chan "
       "int)\n_, _, _ = c, d, e"},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(InBody(c.Body)), "ok") << c.Name;
}

TEST(SyntaxTest, ReportsTheFirstFaultWithItsPlace) {
  const struct {
    const char* Name;
    std::string Src;
    const char* Want;
  } cases[] = {
      {"a short variable declaration without value", "package p\nfunc A() { x := }\n",
       "2:17: expected expression, found '}'"},
      {"an unclosed body", "package p\nfunc F() {\n\tif x {\n\t}\n", "5:1: expected '}', found EOF"},
      {"a stray closing brace", "package p\nfunc F() {\n}\n}\n",
       "4:1: expected declaration, found '}'"},
      {"no package clause", "func F() {}\n", "1:1: expected 'package', found 'func'"},
      {"the blank package name", "package _\n", "1:9: invalid package name _"},
      {"an import after a declaration", "package p\nvar a = 1\nimport \"os\"\n",
       "3:1: imports must appear before other declarations"},
      {"an empty import path", "package p\nimport \"\"\n", "2:8: invalid import path: \"\""},
      {"an operator without its right operand", "package p\nvar v = 1 +\n",
       "3:1: expected expression, found EOF"},
      {"a call continued without a comma", InBody("f(a,\n\tb\n)"),
       "5:3: expected ')', found newline"},
      {"a composite literal continued without a comma", InBody("_ = []int{\n\t1,\n\t2\n}"),
       "6:3: unexpected newline in composite literal; possibly missing comma or }"},
      {"an if without condition", InBody("if {\n}"), "4:4: missing condition in if statement"},
      {"an assignment as condition", InBody("if x := 1 {\n}"),
       "4:4: cannot use a simple statement as value"},
      {"else followed by a statement", InBody("if x {\n} else return"),
       "5:8: else must be followed by if or statement block"},
      {"a composite literal of a plain name in a header", InBody("if x == T{} {\n}"),
       "4:13: expected ';', found '{'"},
      {"a declaration in the post statement", InBody("for i := 0; i < 3; j := 1 {\n}"),
       "4:20: cannot declare in post statement of for loop"},
      {"a for clause missing its second semicolon", InBody("for i := 0; i < 3 {\n}"),
       "4:19: expected ';', found '{'"},
      {"three range variables", InBody("for a, b, c := range m {\n}"),
       "4:5: range clause permits at most two iteration variables"},
      {"a non-name left of :=", InBody("a.b := 1"), "4:1: non-name on left side of :="},
      {"an op-assignment of two values", InBody("a, b += 1, 2"),
       "4:1: assignment operation += requires single-valued expressions"},
      {"two expressions as a statement", InBody("a, b"),
       "4:5: expected ':=', '=' or ',', found newline"},
      {".(type) outside a type switch", InBody("v := x.(type)"),
       "4:9: use of .(type) outside type switch"},
      {".(type) in the init of a switch", InBody("switch y := x.(type); y {\n}"),
       "4:16: use of .(type) outside type switch"},
      {"a type switch guard with two names", InBody("switch a, b := x.(type) {\n}"),
       "4:19: use of .(type) outside type switch"},
      {"a switch tag that is an assignment", InBody("switch x = 1 {\n}"),
       "4:8: cannot use a simple statement as switch expression"},
      {"a select case that receives nothing", InBody("select {\ncase x := f():\n}"),
       "5:6: select case must be receive, send or assign recv"},
      {"go without a call", InBody("go f"), "4:4: expression in go must be function call"},
      {"defer of a parenthesised call", InBody("defer (f())"),
       "4:7: expression in defer must not be parenthesized"},
      {"a type literal as a value", InBody("x := []int"), "4:6: type is not an expression"},
      {"a function type without body as a value", "package p\nvar f = func(int)\n",
       "2:9: type is not an expression"},
      {"a 3-index slice without its final index", InBody("_ = s[1:2:]"),
       "4:11: final index required in 3-index slice"},
      {"a 3-index slice without its middle index", InBody("_ = s[1::3]"),
       "4:9: middle index required in 3-index slice"},
      {"an empty index", InBody("_ = s[]"), "4:7: expected expression, found ']'"},
      {"a value among several type arguments", InBody("_ = Pair[int, f()]"),
       "4:16: expected ']', found '('"},
      {"a parenthesised composite literal type", InBody("_ = (T){}"),
       "4:5: cannot parenthesize type in composite literal"},
      {"[...] outside a composite literal", "package p\nvar a [...]int\n",
       "2:8: invalid use of [...] array (outside a composite literal)"},
      {"mixed named and unnamed parameters", "package p\nfunc F(a int, string) {}\n",
       "2:15: mixed named and unnamed parameters"},
      {"a type parameter without constraint", "package p\nfunc F[T]() {}\n",
       "2:9: missing type constraint"},
      {"an empty type parameter list", "package p\nfunc F[]() {}\n",
       "2:8: empty type parameter list"},
      {"a method with type parameters", "package p\nfunc (t T) M[U any]() {}\n",
       "2:13: method must have no type parameters"},
      {"a parenthesised embedded field", "package p\ntype T struct{ (io.Reader) }\n",
       "2:16: cannot parenthesize embedded type"},
      {"a variable without type or value", InBody("var x"),
       "4:6: missing variable type or initialization"},
      {"a first constant without value", "package p\nconst (\n\tA\n)\n",
       "3:3: missing init expr for const declaration"},
      {"a statement at top level", "package p\nx := 1\n", "2:1: expected declaration, found 'x'"},
      {"a keyword where a statement belongs", InBody("else {}"),
       "4:1: expected statement, found 'else'"},
      {"a case outside a switch", InBody("case 1:"), "4:1: expected '}', found 'case'"},
      {"a tilde between operands", InBody("_ = x ~ x"), "4:7: expected ';', found '~'"},
      {"a bad octal digit", InBody("_ = 0129"), "4:8: invalid digit '9' in octal literal"},
      {"a binary digit out of range", InBody("_ = 0b102"), "4:9: invalid digit '2' in binary "
                                                           "literal"},
      {"a hexadecimal literal without digits", InBody("_ = 0x"),
       "4:5: hexadecimal literal has no digits"},
      {"an underscore not between digits", InBody("_ = 1__000"),
       "4:6: '_' must separate successive digits"},
      {"a hexadecimal float without exponent", InBody("_ = 0x1.8"),
       "4:5: hexadecimal mantissa requires a 'p' exponent"},
      {"an exponent without digits", InBody("_ = 1e+"), "4:5: exponent has no digits"},
      {"an unknown escape", InBody("_ = \"a\\qb\""), "4:7: unknown escape sequence"},
      {"a quote escape of the other kind", InBody("_ = '\\\"'"), "4:6: unknown escape sequence"},
      {"an octal escape above 255", InBody("_ = \"\\400\""), "4:6: octal escape value > 255"},
      {"a surrogate escape", InBody("_ = '\\uD800'"),
       "4:6: escape sequence is invalid Unicode code point"},
      {"a short hex escape", InBody("_ = \"\\x4\""), "4:6: invalid character in escape sequence"},
      {"a symbol in an identifier", "package p\nvar a€ = 1\n",
       "2:6: invalid character U+20AC in identifier"},
      {"the first of two faults", "package p\nfunc A() { x := }\nfunc B() { y := }\n",
       "2:17: expected expression, found '}'"},
      {"an unterminated string", "package p\nvar s = \"abc\n", "2:9: string literal not terminated"},
      {"a fault of the grammar before bad text", "package p\nvar v = (1\nvar s = \"abc\n",
       "2:11: expected ')', found newline"},
      {"bad text before a fault of the grammar", "package p\nvar s = \"abc\nvar v = (1\n",
       "2:9: string literal not terminated"},
      {"bad bytes after a fault of the grammar", "package p\nfunc A() { x := }\n// \xff\n"s,
       "2:17: expected expression, found '}'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.Src), c.Want) << c.Name;
}

// Whatever the full check accepts, the declaration reader the code tools
// list and delete with accepts too.
TEST(SyntaxTest, TheDeclarationReaderAcceptsWhatTheCheckAccepts) {
  const char* files[] = {
      "package p\n\ntype C[P *Q] struct{}\ntype D[P *Q,] struct{}\ntype E[P ~int | ~uint] []P\n",
      "package p\n\nvar v = func() int { if x := (T{}); x.ok { return 1 }; return 0 }()\n",
      "package p\n\nfunc (l *List[T]) Push(v T) {}\nconst (\n\tA = iota\n\tB\n)\n",
  };
  for (const char* src : files) {
    ASSERT_EQ(Check(src), "ok") << src;
    EXPECT_TRUE(ParseTopLevel(src).has_value()) << src;
  }
}

// Absurd nesting is refused with an error at the limit, not followed down
// the stack; nesting just under the limit still passes.
TEST(SyntaxTest, NestingIsBounded) {
  auto nested = [](int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  const int ok_depth = kMaxSyntaxNesting / 4;
  const int deep = kMaxSyntaxNesting * 8;
  const struct {
    const char* Name;
    std::string_view Open, Inner, Close;
  } forms[] = {
      {"parentheses", "(", "x", ")"},
      {"blocks", "{", "", "}"},
      {"pointer types", "*", "int", ""},
      {"unary operators", "!", "x", ""},
      {"composite literal values", "{", "1", "}"},
      {"function literals", "func() {", "", "}()"},
      {"index expressions", "a[", "i", "]"},
  };
  for (const auto& f : forms) {
    auto body = [&](int depth) {
      std::string inner = nested(depth, f.Open, f.Inner, f.Close);
      if (f.Name == "blocks"sv) return InBody(inner);
      if (f.Name == "pointer types"sv) return InBody("var v " + inner + "\n_ = v");
      if (f.Name == "composite literal values"sv) return InBody("_ = [][]int{" + inner + "}");
      return InBody("_ = " + inner);
    };
    EXPECT_EQ(Check(body(ok_depth)), "ok") << f.Name;
    std::string refused = Check(body(deep));
    EXPECT_NE(refused.find(": nesting too deep"), std::string::npos) << f.Name << ": " << refused;
  }
}

}  // namespace
}  // namespace quillmar::gosource
