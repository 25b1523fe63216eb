#include "gosource/syntax.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "gosource/literals.h"
#include "gosource/scanner.h"

namespace quillmar::gosource {
namespace {

// The outer shape of a parsed expression or type: what the grammar looks at
// after the fact (a call in "go", a name left of ":=", a literal's type, a
// type switch guard).
enum class Form : std::uint8_t {
  kIdent,
  kQualified,  // name.name
  kSelector,
  kLiteral,
  kCompositeLit,
  kFuncLit,
  kParen,
  kIndex,
  kSlice,
  kAssert,
  kTypeGuard,  // x.(type)
  kCall,
  kStar,
  kRecv,
  kUnary,
  kTilde,
  kBinary,
  kArrayType,
  kSliceType,
  kEllipsisArray,  // [...]T
  kStructType,
  kFuncType,
  kInterfaceType,
  kMapType,
  kChanType,
};

struct Expr {
  Form Shape = Form::kIdent;
  Form Bare = Form::kIdent;  // the shape under any parentheses
  size_t Pos = 0;
  // A name indexed: T[int], pkg.T[K, V] (a generic type's instance).
  bool NameIndex = false;
  // A type element as constraints write them: a type literal, "~T", a
  // union with one of those.
  bool TypeElem = false;
  // Whether "[P *C]", "[P *C | D]" or "[P (C)]" after a type's name read
  // as a type parameter P and its constraint: Split when a comma follows
  // (it cannot be an array length then), SplitAlone when it does not.
  bool Split = false;
  bool SplitAlone = false;
};

Expr Make(Form shape, size_t pos, bool type_elem = false) {
  Expr e;
  e.Shape = e.Bare = shape;
  e.Pos = pos;
  e.TypeElem = type_elem;
  return e;
}

int BinaryPrecedence(const Token& t) {
  if (t.Kind != TokenKind::kOperator) return 0;
  std::string_view op = t.Text;
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=") return 3;
  if (op == "+" || op == "-" || op == "|" || op == "^") return 4;
  if (op == "*" || op == "/" || op == "%" || op == "<<" || op == ">>" || op == "&" || op == "&^") {
    return 5;
  }
  return 0;
}

bool IsAssignOp(const Token& t) {
  if (t.Kind != TokenKind::kOperator) return false;
  std::string_view op = t.Text;
  return op == "=" || op == "+=" || op == "-=" || op == "*=" || op == "/=" || op == "%=" ||
         op == "&=" || op == "|=" || op == "^=" || op == "<<=" || op == ">>=" || op == "&^=";
}

bool StartsType(const Token& t) {
  return t.Kind == TokenKind::kIdent || t.IsOp("*") || t.IsOp("[") || t.IsOp("(") ||
         t.IsOp("<-") || t.IsKeyword("func") || t.IsKeyword("map") || t.IsKeyword("chan") ||
         t.IsKeyword("struct") || t.IsKeyword("interface");
}

bool StartsExpr(const Token& t) {
  switch (t.Kind) {
    case TokenKind::kIdent:
    case TokenKind::kNumber:
    case TokenKind::kRune:
    case TokenKind::kString:
      return true;
    case TokenKind::kOperator:
      return t.Text == "(" || t.Text == "[" || t.Text == "*" || t.Text == "&" || t.Text == "+" ||
             t.Text == "-" || t.Text == "!" || t.Text == "^" || t.Text == "<-";
    case TokenKind::kKeyword:
      return t.Text == "func" || t.Text == "struct" || t.Text == "map" || t.Text == "chan" ||
             t.Text == "interface";
    default:
      return false;
  }
}

// What a simple statement turned out to be.
struct Simple {
  enum class Kind : std::uint8_t { kNone, kExpr, kSend, kIncDec, kAssign, kDefine, kLabel, kRange };
  Kind What = Kind::kNone;
  size_t Pos = 0;
  size_t LhsCount = 0;
  size_t RhsCount = 0;
  Expr Lhs;  // the first
  Expr Rhs;  // the first
};

struct ExprList {
  size_t Count = 0;
  Expr First;
  std::optional<size_t> NonName;  // the first entry that is not a bare name
};

class Checker {
 public:
  Checker(std::string_view src, std::vector<Token> tokens)
      : lines_(src), toks_(std::move(tokens)) {}

  // The first fault: its byte offset and the error naming its place.
  std::optional<std::pair<size_t, base::Error>> Run() {
    CheckToken();
    SourceFile();
    if (!fault_) return std::nullopt;
    return std::make_pair(
        fault_->first, base::Errorf("{}:{}: {}", lines_.LineOf(fault_->first),
                                    lines_.ColumnOf(fault_->first), fault_->second));
  }

 private:
  // Saves a value and restores it at the end of a scope.
  template <typename T>
  class Scoped {
   public:
    Scoped(T& slot, T value) : slot_(slot), saved_(slot) { slot_ = value; }
    ~Scoped() { slot_ = saved_; }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    T& slot_;
    T saved_;
  };

  // One level of nesting; past the limit the check fails instead of
  // recursing further (every parse function returns at once after a fault,
  // since the current token is then the end of the text).
  class Nest {
   public:
    explicit Nest(Checker& c) : c_(c) {
      if (++c_.depth_ > kMaxSyntaxNesting) c_.Fail(c_.Tok().Pos, "nesting too deep");
    }
    ~Nest() { --c_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Checker& c_;
  };

  // ---- tokens and faults ----

  const Token& Tok() const { return toks_[i_]; }
  const Token& Peek() const { return toks_[std::min(i_ + 1, toks_.size() - 1)]; }
  bool Is(std::string_view op) const { return Tok().IsOp(op); }
  bool IsKw(std::string_view word) const { return Tok().IsKeyword(word); }
  bool AtEof() const { return Tok().Kind == TokenKind::kEof; }
  bool AtSemi() const { return Tok().Kind == TokenKind::kSemicolon; }

  void Next() {
    if (AtEof()) return;
    ++i_;
    CheckToken();
  }

  // Each token's own text is checked as it is reached, so that a bad
  // literal counts in source order with the faults of the grammar.
  void CheckToken() {
    if (auto fault = CheckLiteral(Tok())) Fail(fault->Pos, fault->Message);
  }

  // Keeps the first fault and moves to the end of the text, where every
  // loop stops.
  void Fail(size_t pos, std::string message) {
    if (fault_) return;
    fault_.emplace(pos, std::move(message));
    i_ = toks_.size() - 1;
  }

  static std::string Describe(const Token& t) {
    switch (t.Kind) {
      case TokenKind::kEof:
        return "EOF";
      case TokenKind::kSemicolon:
        return t.Text.empty() ? "newline" : "';'";
      default:
        return "'" + std::string(t.Text) + "'";
    }
  }

  void Unexpected(std::string_view wanted) {
    Fail(Tok().Pos, "expected " + std::string(wanted) + ", found " + Describe(Tok()));
  }

  bool Got(std::string_view op) {
    if (!Is(op)) return false;
    Next();
    return true;
  }

  void Expect(std::string_view op) {
    if (!Got(op)) Unexpected("'" + std::string(op) + "'");
  }

  void ExpectName() {
    if (Tok().Kind == TokenKind::kIdent) {
      Next();
    } else {
      Unexpected("name");
    }
  }

  // After a declaration, specification or statement: a semicolon, which
  // may be left out before a closing bracket or at the end of the text.
  void ExpectSemi() {
    if (AtSemi()) {
      Next();
    } else if (!Is(")") && !Is("}") && !AtEof()) {
      Unexpected("';'");
    }
  }

  // ---- the file and its declarations ----

  void SourceFile() {
    if (!IsKw("package")) return Unexpected("'package'");
    Next();
    if (Tok().Kind != TokenKind::kIdent) return Unexpected("package name");
    if (Tok().Text == "_") return Fail(Tok().Pos, "invalid package name _");
    Next();
    ExpectSemi();
    while (IsKw("import")) {
      ImportDecl();
      ExpectSemi();
    }
    while (!AtEof()) {
      if (IsKw("func")) {
        FuncDecl();
      } else if (IsKw("const") || IsKw("var") || IsKw("type")) {
        GenDecl();
      } else if (IsKw("import")) {
        return Fail(Tok().Pos, "imports must appear before other declarations");
      } else {
        return Unexpected("declaration");
      }
      ExpectSemi();
    }
  }

  void ImportDecl() {
    Next();
    if (!Got("(")) return ImportSpec();
    while (!Is(")") && !AtEof()) {
      ImportSpec();
      ExpectSemi();
    }
    Expect(")");
  }

  void ImportSpec() {
    if (Tok().Kind == TokenKind::kIdent || Is(".")) Next();
    if (Tok().Kind != TokenKind::kString) return Fail(Tok().Pos, "missing import path");
    std::string_view path = Tok().Text.substr(1, Tok().Text.size() - 2);
    bool valid = !path.empty();
    // Escapes aside, a path holds graphic characters and none of these.
    if (path.find('\\') == std::string_view::npos) {
      for (char c : path) {
        auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F || std::string_view("!\"#$%&'()*,:;<=>?[]^`{|}").find(c) !=
                                         std::string_view::npos) {
          valid = false;
        }
      }
    }
    if (!valid) return Fail(Tok().Pos, "invalid import path: " + std::string(Tok().Text));
    Next();
  }

  void GenDecl() {
    const bool is_const = IsKw("const");
    const bool is_type = IsKw("type");
    Next();
    if (!Got("(")) return is_type ? TypeSpec() : ValueSpec(is_const, 0);
    for (int index = 0; !Is(")") && !AtEof(); ++index) {
      if (is_type) {
        TypeSpec();
      } else {
        ValueSpec(is_const, index);
      }
      ExpectSemi();
    }
    Expect(")");
  }

  void ValueSpec(bool is_const, int index) {
    ExpectName();
    while (Got(",")) ExpectName();
    bool typed = false;
    bool valued = false;
    if (!Is("=") && !AtSemi() && !Is(")") && !Is("}") && !AtEof()) {
      Type();
      typed = true;
    }
    if (Got("=")) {
      Expressions();
      valued = true;
    }
    if (!is_const && !typed && !valued) {
      Fail(Tok().Pos, "missing variable type or initialization");
    } else if (is_const && !valued && (index == 0 || typed)) {
      Fail(Tok().Pos, "missing init expr for const declaration");
    }
  }

  void TypeSpec() {
    ExpectName();
    if (Is("[") && ArrayOrTypeParams()) return;
    Got("=");
    Type();
  }

  // At "[" after a declared type's name: an array or slice type (true, and
  // it is read whole) or the type parameters (false). "[P *C]" is an array
  // length unless the constraint is plainly a type or a comma follows.
  bool ArrayOrTypeParams() {
    Next();
    if (Got("]")) {
      Type();
      return true;
    }
    Expr x;
    bool first_named_only = false;
    if (Tok().Kind == TokenKind::kIdent) {
      x = Make(Form::kIdent, Tok().Pos);
      Next();
      if (!Is("[")) {
        Scoped<int> level(expr_lev_, expr_lev_ + 1);
        Scoped<bool> types(types_as_values_, true);
        x = Binary(1, Primary(x));
      }
      first_named_only = x.Shape == Form::kIdent;
    } else {
      Scoped<int> level(expr_lev_, expr_lev_ + 1);
      Scoped<bool> types(types_as_values_, true);
      x = Expression();
    }
    if (first_named_only && !Is("]")) {
      TypeParamGroups(true);
      Expect("]");
      return false;
    }
    if (Is(",") ? x.Split : x.SplitAlone) {
      if (Got(",") && !Is("]")) TypeParamGroups(false);
      Expect("]");
      return false;
    }
    Expect("]");
    Type();
    return true;
  }

  // Type parameter declarations up to (not including) the closing "]":
  // names, each group ending in its constraint.
  void TypeParamGroups(bool first_name_read) {
    while (!fault_) {
      if (!first_name_read) {
        if (Tok().Kind != TokenKind::kIdent) return Unexpected("type parameter name");
        Next();
      }
      first_name_read = false;
      if (Got(",")) {
        if (Is("]")) return Fail(Tok().Pos, "missing type constraint");
        continue;
      }
      if (Is("]")) return Fail(Tok().Pos, "missing type constraint");
      TypeElem();
      if (!Got(",") || Is("]")) return;
    }
  }

  // A constraint: terms, each a type or "~" and a type, joined by "|".
  void TypeElem() {
    do {
      Got("~");
      Type();
    } while (Got("|"));
  }

  void FuncDecl() {
    Next();
    bool method = false;
    if (Is("(")) {
      Params();
      method = true;
    }
    ExpectName();
    if (Is("[")) {
      if (method) return Fail(Tok().Pos, "method must have no type parameters");
      Next();
      if (Is("]")) return Fail(Tok().Pos, "empty type parameter list");
      TypeParamGroups(false);
      Expect("]");
    }
    Signature();
    if (Is("{")) FuncBody();
  }

  void FuncBody() {
    Scoped<int> level(expr_lev_, 0);
    Scoped<bool> header(switch_header_, false);
    Block();
  }

  // ---- types ----

  void Signature() {
    Params();
    if (Is("(")) {
      Params();
    } else if (StartsType(Tok())) {
      Type();
    }
  }

  struct Param {
    size_t Pos = 0;
    bool Named = false;
    bool BareName = false;  // a name alone: a parameter's name, or its type
  };

  // "(" parameters ")": all named ("a, b int, c string") or none
  // ("int, string"), a bare name counting as either.
  void Params() {
    Nest nest(*this);
    Expect("(");
    std::vector<Param> params;
    while (!Is(")") && !AtEof()) {
      params.push_back(ParamDecl());
      if (!Got(",")) break;
    }
    Expect(")");
    if (fault_) return;
    bool named = false;
    for (const Param& p : params) named = named || p.Named;
    if (!named) return;
    for (const Param& p : params) {
      if (!p.Named && !p.BareName) return Fail(p.Pos, "mixed named and unnamed parameters");
    }
    if (params.back().BareName) Fail(params.back().Pos, "mixed named and unnamed parameters");
  }

  Param ParamDecl() {
    Param p{Tok().Pos, false, false};
    if (Tok().Kind == TokenKind::kIdent) {
      Next();
      if (Got(".")) {
        ExpectName();
        if (Is("[")) TypeArgs();
      } else if (Is("[")) {
        p.Named = ArrayFieldOrInstance();
      } else if (Got("...")) {
        Type();
        p.Named = true;
      } else if (StartsType(Tok())) {
        Type();
        p.Named = true;
      } else {
        p.BareName = true;
      }
      return p;
    }
    Got("...");
    Type();
    return p;
  }

  // At "[" after a name in a parameter or field list: "name [N]T" or
  // "name []T" (true: the name is the entry's own), or a generic type's
  // instance "T[A, B]" (false).
  bool ArrayFieldOrInstance() {
    Next();
    if (Got("]")) {
      Type();
      return true;
    }
    if (Is("...")) {
      Fail(Tok().Pos, "invalid use of [...] array (outside a composite literal)");
      return true;
    }
    size_t count = 0;
    {
      Scoped<int> level(expr_lev_, expr_lev_ + 1);
      while (!Is("]") && !AtEof()) {
        Expression();
        ++count;
        if (!Got(",")) break;
      }
    }
    Expect("]");
    if (count == 1 && StartsType(Tok())) {
      Type();
      return true;
    }
    if (count == 0) Fail(Tok().Pos, "expected type argument list");
    return false;
  }

  void TypeArgs() {
    Next();
    if (Is("]")) return Unexpected("type argument");
    while (!Is("]") && !AtEof()) {
      Type();
      if (!Got(",")) break;
    }
    Expect("]");
  }

  void Type() {
    Nest nest(*this);
    const Token& t = Tok();
    if (t.Kind == TokenKind::kIdent) {
      Next();
      if (Got(".")) ExpectName();
      if (Is("[")) TypeArgs();
    } else if (t.IsOp("(")) {
      Next();
      Type();
      Expect(")");
    } else if (t.IsOp("*")) {
      Next();
      Type();
    } else if (t.IsOp("[")) {
      Next();
      if (Is("...")) {
        return Fail(Tok().Pos, "invalid use of [...] array (outside a composite literal)");
      }
      if (!Got("]")) {
        Scoped<int> level(expr_lev_, expr_lev_ + 1);
        Expression();
        Expect("]");
      }
      Type();
    } else if (t.IsOp("<-")) {
      Next();
      if (!IsKw("chan")) return Unexpected("'chan'");
      Next();
      Type();
    } else if (t.IsKeyword("chan")) {
      Next();
      Got("<-");
      Type();
    } else if (t.IsKeyword("map")) {
      Next();
      Expect("[");
      Type();
      Expect("]");
      Type();
    } else if (t.IsKeyword("func")) {
      Next();
      Signature();
    } else if (t.IsKeyword("struct")) {
      StructType();
    } else if (t.IsKeyword("interface")) {
      InterfaceType();
    } else {
      Unexpected("type");
    }
  }

  void StructType() {
    Next();
    Expect("{");
    while (!Is("}") && !AtEof()) {
      FieldDecl();
      ExpectSemi();
    }
    Expect("}");
  }

  void FieldDecl() {
    if (Is("(") || (Is("*") && Peek().IsOp("("))) {
      return Fail(Tok().Pos, "cannot parenthesize embedded type");
    }
    if (Got("*")) {
      EmbeddedName();
    } else if (Tok().Kind == TokenKind::kIdent) {
      Next();
      if (Got(".")) {
        ExpectName();
        if (Is("[")) TypeArgs();
      } else if (Is("[")) {
        ArrayFieldOrInstance();
      } else if (Got(",")) {
        ExpectName();
        while (Got(",")) ExpectName();
        Type();
      } else if (Tok().Kind != TokenKind::kString && !AtSemi() && !Is("}")) {
        Type();
      }
    } else {
      return Unexpected("field name or embedded type");
    }
    if (Tok().Kind == TokenKind::kString) Next();
  }

  void EmbeddedName() {
    ExpectName();
    if (Got(".")) ExpectName();
    if (Is("[")) TypeArgs();
  }

  void InterfaceType() {
    Next();
    Expect("{");
    while (!Is("}") && !AtEof()) {
      if (Tok().Kind == TokenKind::kIdent && Peek().IsOp("(")) {
        Next();
        Signature();
      } else {
        TypeElem();
      }
      ExpectSemi();
    }
    Expect("}");
  }

  // ---- statements ----

  void Block() {
    Nest nest(*this);
    Expect("{");
    StatementList();
    Expect("}");
  }

  void StatementList() {
    while (!Is("}") && !IsKw("case") && !IsKw("default") && !AtEof()) Statement();
  }

  void Statement() {
    Nest nest(*this);
    const Token& t = Tok();
    if (t.Kind == TokenKind::kSemicolon) return Next();
    if (t.IsOp("{")) {
      Block();
    } else if (t.IsKeyword("const") || t.IsKeyword("var") || t.IsKeyword("type")) {
      GenDecl();
    } else if (t.IsKeyword("go") || t.IsKeyword("defer")) {
      std::string word(t.Text);
      Next();
      Expr call = Expression();
      if (fault_) return;
      if (call.Shape == Form::kParen && call.Bare == Form::kCall) {
        return Fail(call.Pos, "expression in " + word + " must not be parenthesized");
      }
      if (call.Shape != Form::kCall) {
        return Fail(call.Pos, "expression in " + word + " must be function call");
      }
    } else if (t.IsKeyword("return")) {
      Next();
      if (!AtSemi() && !Is("}")) Expressions();
    } else if (t.IsKeyword("break") || t.IsKeyword("continue")) {
      Next();
      if (Tok().Kind == TokenKind::kIdent) Next();
    } else if (t.IsKeyword("goto")) {
      Next();
      ExpectName();
    } else if (t.IsKeyword("fallthrough")) {
      Next();
    } else if (t.IsKeyword("if")) {
      IfStatement();
    } else if (t.IsKeyword("switch")) {
      SwitchStatement();
    } else if (t.IsKeyword("select")) {
      SelectStatement();
    } else if (t.IsKeyword("for")) {
      ForStatement();
    } else if (StartsExpr(t)) {
      Simple s = SimpleStatement(false, true);
      if (s.What == Simple::Kind::kLabel) {
        // A label marks the statement after it, or nothing before a "}".
        if (!Is("}")) Statement();
        return;
      }
    } else {
      return Unexpected("statement");
    }
    ExpectSemi();
  }

  void NotAValue(const Simple& s, std::string_view what) {
    if (s.What == Simple::Kind::kExpr || fault_) return;
    Fail(s.Pos, "cannot use a simple statement as " + std::string(what));
  }

  void IfStatement() {
    while (!fault_) {
      Next();  // "if"
      {
        Scoped<int> level(expr_lev_, -1);
        if (Is("{")) return Fail(Tok().Pos, "missing condition in if statement");
        Simple cond;
        if (!AtSemi()) cond = SimpleStatement(false, false);
        if (AtSemi()) {
          Next();
          if (Is("{")) return Fail(Tok().Pos, "missing condition in if statement");
          cond = SimpleStatement(false, false);
        }
        NotAValue(cond, "value");
      }
      Block();
      if (!IsKw("else")) return;
      Next();
      if (IsKw("if")) continue;
      if (!Is("{")) return Fail(Tok().Pos, "else must be followed by if or statement block");
      return Block();
    }
  }

  void SwitchStatement() {
    Next();
    Simple tag;
    bool has_tag = false;
    size_t guards = 0;
    std::optional<size_t> first_guard;
    {
      Scoped<int> level(expr_lev_, -1);
      Scoped<bool> header(switch_header_, true);
      Scoped<size_t*> count(guards_, &guards);
      Scoped<std::optional<size_t>*> first(first_guard_, &first_guard);
      if (!Is("{")) {
        if (!AtSemi()) {
          tag = SimpleStatement(false, false);
          has_tag = true;
        }
        if (AtSemi()) {
          Next();
          has_tag = false;
          if (!Is("{")) {
            tag = SimpleStatement(false, false);
            has_tag = true;
          }
        }
      }
    }
    if (fault_) return;
    const bool type_switch =
        has_tag && ((tag.What == Simple::Kind::kExpr && tag.Lhs.Shape == Form::kTypeGuard) ||
                    (tag.What == Simple::Kind::kDefine && tag.LhsCount == 1 &&
                     tag.RhsCount == 1 && tag.Rhs.Shape == Form::kTypeGuard));
    if (guards > (type_switch ? 1U : 0U)) {
      return Fail(*first_guard, "use of .(type) outside type switch");
    }
    if (has_tag && !type_switch) NotAValue(tag, "switch expression");
    Expect("{");
    while (IsKw("case") || IsKw("default")) {
      if (IsKw("case")) {
        Next();
        if (type_switch) {
          do {
            Type();
          } while (Got(","));
        } else {
          Expressions();
        }
      } else {
        Next();
      }
      Expect(":");
      StatementList();
    }
    Expect("}");
  }

  void SelectStatement() {
    Next();
    Expect("{");
    while (IsKw("case") || IsKw("default")) {
      if (IsKw("case")) {
        Next();
        Simple s = SimpleStatement(false, false);
        if (fault_) return;
        bool receive = s.Rhs.Bare == Form::kRecv && s.RhsCount == 1;
        bool ok = s.What == Simple::Kind::kSend ||
                  (s.What == Simple::Kind::kExpr && s.Lhs.Bare == Form::kRecv) ||
                  ((s.What == Simple::Kind::kDefine || s.What == Simple::Kind::kAssign) &&
                   receive && s.LhsCount <= 2);
        if (!ok) return Fail(s.Pos, "select case must be receive, send or assign recv");
      } else {
        Next();
      }
      Expect(":");
      StatementList();
    }
    Expect("}");
  }

  void ForStatement() {
    Next();
    {
      Scoped<int> level(expr_lev_, -1);
      if (!Is("{")) {
        Simple init;
        if (!AtSemi()) init = SimpleStatement(true, false);
        if (init.What != Simple::Kind::kRange && AtSemi()) {
          Next();
          if (!AtSemi()) NotAValue(SimpleStatement(false, false), "for loop condition");
          if (!AtSemi()) return Unexpected("';'");
          Next();
          if (!Is("{")) {
            Simple post = SimpleStatement(false, false);
            if (post.What == Simple::Kind::kDefine) {
              return Fail(post.Pos, "cannot declare in post statement of for loop");
            }
          }
        } else if (init.What != Simple::Kind::kRange) {
          NotAValue(init, "for loop condition");
        }
      }
    }
    Block();
  }

  // A simple statement: an expression, a send, "x++", an assignment, a
  // short variable declaration, a label (label_ok) or a range clause
  // (range_ok, with or without the variables before it).
  Simple SimpleStatement(bool range_ok, bool label_ok) {
    Simple s;
    s.Pos = Tok().Pos;
    if (range_ok && IsKw("range")) {
      Next();
      s.What = Simple::Kind::kRange;
      s.Rhs = Value();
      s.RhsCount = 1;
      return s;
    }
    ExprList lhs = Expressions();
    s.LhsCount = lhs.Count;
    s.Lhs = lhs.First;
    if (fault_) return s;
    const Token& t = Tok();
    if (t.IsOp(":") && label_ok && lhs.Count == 1 && lhs.First.Shape == Form::kIdent) {
      Next();
      s.What = Simple::Kind::kLabel;
      return s;
    }
    if (t.IsOp(":=") || IsAssignOp(t)) {
      const bool define = t.IsOp(":=");
      const bool plain = define || t.IsOp("=");
      std::string op(t.Text);
      Next();
      s.What = define ? Simple::Kind::kDefine : Simple::Kind::kAssign;
      if (define && lhs.NonName) {
        Fail(*lhs.NonName, "non-name on left side of :=");
        return s;
      }
      if (range_ok && plain && IsKw("range")) {
        Next();
        if (lhs.Count > 2) {
          Fail(s.Pos, "range clause permits at most two iteration variables");
          return s;
        }
        s.What = Simple::Kind::kRange;
        s.Rhs = Value();
        s.RhsCount = 1;
        return s;
      }
      ExprList rhs = Expressions();
      s.RhsCount = rhs.Count;
      s.Rhs = rhs.First;
      if (!plain && (lhs.Count > 1 || rhs.Count > 1)) {
        Fail(s.Pos, "assignment operation " + op + " requires single-valued expressions");
      }
      return s;
    }
    if (lhs.Count > 1) {
      Unexpected("':=', '=' or ','");
      return s;
    }
    if (t.IsOp("<-")) {
      Next();
      s.What = Simple::Kind::kSend;
      s.Rhs = Value();
      s.RhsCount = 1;
      return s;
    }
    if (t.IsOp("++") || t.IsOp("--")) {
      Next();
      s.What = Simple::Kind::kIncDec;
      return s;
    }
    s.What = Simple::Kind::kExpr;
    return s;
  }

  // ---- expressions ----

  ExprList Expressions() {
    ExprList list;
    do {
      Expr e = Value();
      if (list.Count == 0) list.First = e;
      if (e.Shape != Form::kIdent && !list.NonName) list.NonName = e.Pos;
      ++list.Count;
    } while (Got(","));
    return list;
  }

  Expr Expression() { return Binary(1, Unary()); }

  static bool TypeLiteral(Form f) {
    return f == Form::kArrayType || f == Form::kSliceType || f == Form::kEllipsisArray ||
           f == Form::kStructType || f == Form::kFuncType || f == Form::kInterfaceType ||
           f == Form::kMapType || f == Form::kChanType;
  }

  // Where a value must stand, a type literal alone is none: it has to be
  // converted from ("[]byte(s)") or filled in ("[]int{1}"). Named types
  // cannot be told from values without resolving names.
  void RequireValue(const Expr& e) {
    if (!fault_ && !types_as_values_ && TypeLiteral(e.Bare)) Fail(e.Pos, "type is not an expression");
  }

  Expr Value() {
    Expr e = Expression();
    RequireValue(e);
    return e;
  }

  // Operators of precedence prec and above, the left operand given.
  Expr Binary(int prec, Expr x) {
    while (!fault_) {
      int p = BinaryPrecedence(Tok());
      if (p < prec) break;
      std::string_view op = Tok().Text;
      RequireValue(x);
      Next();
      Expr y = Binary(p + 1, Unary());
      RequireValue(y);
      Expr joined = Make(Form::kBinary, x.Pos, op == "|" && (x.TypeElem || y.TypeElem));
      if (op == "*") {
        joined.Split = x.Shape == Form::kIdent;
        joined.SplitAlone = joined.Split && y.TypeElem;
      } else if (op == "|") {
        joined.Split = x.Split;
        joined.SplitAlone = y.TypeElem ? x.Split : x.SplitAlone;
      }
      x = joined;
    }
    return x;
  }

  Expr Unary() {
    Nest nest(*this);
    const Token& t = Tok();
    const size_t pos = t.Pos;
    if (t.IsOp("+") || t.IsOp("-") || t.IsOp("!") || t.IsOp("^") || t.IsOp("&")) {
      Next();
      RequireValue(Unary());
      return Make(Form::kUnary, pos);
    }
    if (t.IsOp("~")) {
      // The type checker, not the grammar, keeps "~x" to constraints.
      Next();
      Unary();
      return Make(Form::kTilde, pos, true);
    }
    if (t.IsOp("*")) {
      Next();
      Unary();
      return Make(Form::kStar, pos);
    }
    if (t.IsOp("<-")) {
      Next();
      Expr x = Unary();
      // "<-chan T" is a channel type, not a receive from "chan T".
      if (x.Shape == Form::kChanType) return Make(Form::kChanType, pos, true);
      RequireValue(x);
      return Make(Form::kRecv, pos);
    }
    return Primary(Operand());
  }

  Expr Operand() {
    const Token& t = Tok();
    const size_t pos = t.Pos;
    switch (t.Kind) {
      case TokenKind::kIdent:
        Next();
        return Make(Form::kIdent, pos);
      case TokenKind::kNumber:
      case TokenKind::kString:
      case TokenKind::kRune:
        Next();
        return Make(Form::kLiteral, pos);
      default:
        break;
    }
    if (t.IsOp("(")) {
      Next();
      Scoped<int> level(expr_lev_, expr_lev_ + 1);
      Expr inner = Expression();
      Expect(")");
      inner.Shape = Form::kParen;
      inner.Pos = pos;
      inner.Split = inner.SplitAlone = false;
      return inner;
    }
    if (t.IsOp("[")) {
      Next();
      Form shape = Form::kArrayType;
      if (Got("]")) {
        shape = Form::kSliceType;
      } else if (Got("...")) {
        shape = Form::kEllipsisArray;
        Expect("]");
      } else {
        Scoped<int> level(expr_lev_, expr_lev_ + 1);
        Expression();
        Expect("]");
      }
      Type();
      if (shape == Form::kEllipsisArray && !Is("{")) {
        Fail(pos, "invalid use of [...] array (outside a composite literal)");
      }
      return Make(shape, pos, true);
    }
    if (t.IsKeyword("func")) {
      Next();
      Signature();
      if (!Is("{")) return Make(Form::kFuncType, pos, true);
      FuncBody();
      return Make(Form::kFuncLit, pos);
    }
    if (t.IsKeyword("struct")) {
      StructType();
      return Make(Form::kStructType, pos, true);
    }
    if (t.IsKeyword("interface")) {
      InterfaceType();
      return Make(Form::kInterfaceType, pos, true);
    }
    if (t.IsKeyword("map") || t.IsKeyword("chan")) {
      bool map = t.IsKeyword("map");
      Type();
      return Make(map ? Form::kMapType : Form::kChanType, pos, true);
    }
    Unexpected("expression");
    return Make(Form::kLiteral, pos);
  }

  static bool LiteralType(Form f) {
    return f == Form::kIdent || f == Form::kQualified || f == Form::kIndex ||
           f == Form::kArrayType || f == Form::kSliceType || f == Form::kEllipsisArray ||
           f == Form::kStructType || f == Form::kMapType;
  }

  Expr Primary(Expr x) {
    while (!fault_) {
      const size_t pos = x.Pos;
      if (Got(".")) {
        if (Tok().Kind == TokenKind::kIdent) {
          Next();
          x = Make(x.Shape == Form::kIdent ? Form::kQualified : Form::kSelector, pos);
        } else if (Got("(")) {
          if (IsKw("type")) {
            const size_t at = Tok().Pos;
            Next();
            Expect(")");
            if (!switch_header_) {
              Fail(at, "use of .(type) outside type switch");
            } else {
              ++*guards_;
              if (!*first_guard_) *first_guard_ = at;
            }
            x = Make(Form::kTypeGuard, pos);
          } else {
            Type();
            Expect(")");
            x = Make(Form::kAssert, pos);
          }
        } else {
          Unexpected("name or (");
        }
      } else if (Is("[")) {
        x = Index(x);
      } else if (Is("(")) {
        x = Call(x);
      } else if (Is("{")) {
        // In a control clause's header "T {" opens the body, unless the
        // type cannot be a plain name.
        bool name_like = x.Bare == Form::kIdent || x.Bare == Form::kQualified ||
                         x.Bare == Form::kIndex;
        bool index_ok = x.Bare != Form::kIndex || x.NameIndex;
        if (!LiteralType(x.Bare) || !index_ok || (name_like && expr_lev_ < 0)) break;
        if (x.Shape == Form::kParen) {
          Fail(x.Pos, "cannot parenthesize type in composite literal");
          break;
        }
        LiteralValue();
        x = Make(Form::kCompositeLit, pos);
      } else {
        break;
      }
    }
    return x;
  }

  Expr Index(const Expr& x) {
    const size_t pos = x.Pos;
    const bool name = x.Shape == Form::kIdent || x.Shape == Form::kQualified;
    Next();
    Scoped<int> level(expr_lev_, expr_lev_ + 1);
    if (!Is(":")) {
      Expression();
      if (Got(",")) {
        // Type arguments of a generic function or type: after the first,
        // which may be an index as well, only types.
        while (!Is("]") && !AtEof()) {
          Type();
          if (!Got(",")) break;
        }
      }
      if (!Is(":")) {
        Expect("]");
        Expr e = Make(Form::kIndex, pos);
        e.NameIndex = name;
        return e;
      }
    }
    Next();  // ":"
    bool middle = false;
    if (!Is(":") && !Is("]")) {
      Value();
      middle = true;
    }
    if (Is(":")) {
      const size_t second = Tok().Pos;
      Next();
      if (!middle) {
        Fail(second, "middle index required in 3-index slice");
      } else if (Is("]")) {
        Fail(Tok().Pos, "final index required in 3-index slice");
      } else {
        Value();
      }
    }
    Expect("]");
    return Make(Form::kSlice, pos);
  }

  Expr Call(const Expr& fun) {
    Next();
    Scoped<int> level(expr_lev_, expr_lev_ + 1);
    size_t count = 0;
    bool spread = false;
    Expr first;
    while (!Is(")") && !AtEof()) {
      Expr arg = Expression();
      if (count++ == 0) first = arg;
      if (Got("...")) {
        spread = true;
        Got(",");
        break;
      }
      if (!Got(",")) break;
    }
    Expect(")");
    Expr e = Make(Form::kCall, fun.Pos);
    if (fun.Shape == Form::kIdent && count == 1 && !spread) {
      e.Split = true;
      e.SplitAlone = first.TypeElem;
    }
    return e;
  }

  void LiteralValue() {
    Nest nest(*this);
    Next();  // "{"
    Scoped<int> level(expr_lev_, expr_lev_ + 1);
    while (!Is("}") && !AtEof()) {
      Element();
      if (Got(":")) Element();
      if (!Got(",")) break;
    }
    if (AtSemi() && Tok().Text.empty()) {
      return Fail(Tok().Pos, "unexpected newline in composite literal; possibly missing comma or }");
    }
    Expect("}");
  }

  void Element() {
    if (Is("{")) {
      LiteralValue();
    } else {
      Value();
    }
  }

  LineIndex lines_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  std::optional<std::pair<size_t, std::string>> fault_;
  int depth_ = 0;
  // Below 0 in a control clause's header, where "name {" opens the body.
  int expr_lev_ = 0;
  // In "[" after a declared type's name, where "P *C" may be a type
  // parameter and its constraint, type literals stand as operands.
  bool types_as_values_ = false;
  // In a switch header ".(type)" may stand; how many did and where the
  // first one is.
  bool switch_header_ = false;
  size_t* guards_ = nullptr;
  std::optional<size_t>* first_guard_ = nullptr;
};

}  // namespace

base::Result<void> CheckSyntax(std::string_view src) {
  size_t bad_text = 0;
  auto scanned = Scan(src, &bad_text);
  if (scanned) {
    if (auto fault = Checker(src, std::move(scanned->Tokens)).Run()) {
      return base::Fail(std::move(fault->second));
    }
    return {};
  }
  // Text the scanner refuses is the first fault unless the grammar breaks
  // before it, in the tokens up to it.
  if (auto before = Scan(src.substr(0, bad_text))) {
    auto fault = Checker(src, std::move(before->Tokens)).Run();
    if (fault && fault->first < bad_text) return base::Fail(std::move(fault->second));
  }
  return base::Fail(scanned.error());
}

}  // namespace quillmar::gosource
