#include "gosource/top_level.h"

#include <algorithm>

#include "base/error.h"
#include "gosource/scanner.h"

namespace quillmar::gosource {
namespace {

constexpr size_t kNoMatch = static_cast<size_t>(-1);

bool IsOpener(const Token& t) {
  return t.Kind == TokenKind::kOperator && (t.Text == "(" || t.Text == "[" || t.Text == "{");
}
bool IsCloser(const Token& t) {
  return t.Kind == TokenKind::kOperator && (t.Text == ")" || t.Text == "]" || t.Text == "}");
}
char CloserOf(std::string_view opener) {
  if (opener == "(") return ')';
  if (opener == "[") return ']';
  return '}';
}

bool IsTypeKeyword(const Token& t) {
  return t.IsKeyword("map") || t.IsKeyword("chan") || t.IsKeyword("func") ||
         t.IsKeyword("struct") || t.IsKeyword("interface");
}

// Whether a type can begin with t.
bool StartsType(const Token& t) {
  return t.Kind == TokenKind::kIdent || t.IsOp("*") || t.IsOp("[") || t.IsOp("(") || t.IsOp("<-") ||
         IsTypeKeyword(t);
}

class Parser {
 public:
  Parser(std::string_view src, Scanned scanned)
      : lines_(src),
        toks_(std::move(scanned.Tokens)),
        comments_(std::move(scanned.Comments)),
        match_(toks_.size(), kNoMatch) {}

  base::Result<std::vector<Decl>> Run() {
    if (auto matched = MatchBrackets(); !matched) return base::Fail(matched.error());
    if (!Tok().IsKeyword("package")) return Unexpected("'package'");
    Advance();
    if (Tok().Kind != TokenKind::kIdent) return Unexpected("package name");
    Advance();
    if (auto end = ExpectDeclEnd(); !end) return base::Fail(end.error());
    while (Tok().IsKeyword("import")) {
      if (auto imported = ParseImport(); !imported) return base::Fail(imported.error());
    }
    while (Tok().Kind != TokenKind::kEof) {
      base::Result<void> parsed;
      if (Tok().IsKeyword("func")) {
        parsed = ParseFunc();
      } else if (Tok().IsKeyword("type")) {
        parsed = ParseGroup(DeclKind::kType);
      } else if (Tok().IsKeyword("const")) {
        parsed = ParseGroup(DeclKind::kConst);
      } else if (Tok().IsKeyword("var")) {
        parsed = ParseGroup(DeclKind::kVar);
      } else if (Tok().IsKeyword("import")) {
        return Error(Tok().Pos, "imports must appear before other declarations");
      } else {
        return Unexpected("declaration");
      }
      if (!parsed) return base::Fail(parsed.error());
    }
    return std::move(decls_);
  }

 private:
  const Token& Tok() const { return toks_[i_]; }

  void Advance() {
    if (Tok().Kind == TokenKind::kEof) return;
    if (Tok().Kind != TokenKind::kSemicolon) last_end_ = Tok().End;
    ++i_;
  }

  // From an opening bracket to just past its closer.
  void SkipBracketed() {
    size_t close = match_[i_];
    last_end_ = toks_[close].End;
    i_ = close + 1;
  }

  base::Failure Error(size_t pos, std::string_view message) const {
    return base::Fail(base::Errorf("{}:{}: {}", lines_.LineOf(pos), lines_.ColumnOf(pos), message));
  }

  std::string Describe(const Token& t) const {
    switch (t.Kind) {
      case TokenKind::kEof:
        return "EOF";
      case TokenKind::kSemicolon:
        return t.Text.empty() ? "newline" : "';'";
      default:
        return "'" + std::string(t.Text) + "'";
    }
  }

  base::Failure Unexpected(std::string_view wanted) const {
    return Error(Tok().Pos, "expected " + std::string(wanted) + ", found " + Describe(Tok()));
  }

  // Every bracket closes the one opened last; match_ links each pair.
  // A semicolon (written, or inserted at a line end) stands only in braces
  // or in the group of a "var", "const", "type" or "import": anywhere else
  // in parentheses or brackets it is an error, such as a list continued on
  // the next line without a comma.
  base::Result<void> MatchBrackets() {
    std::vector<size_t> open;
    auto takes_semicolons = [&](size_t opener) {
      if (toks_[opener].Text == "{") return true;
      if (toks_[opener].Text == "[" || opener == 0) return false;
      const Token& before = toks_[opener - 1];
      return before.IsKeyword("var") || before.IsKeyword("const") || before.IsKeyword("type") ||
             before.IsKeyword("import");
    };
    for (size_t k = 0; k < toks_.size(); ++k) {
      const Token& t = toks_[k];
      if (t.Kind == TokenKind::kSemicolon && !open.empty() && !takes_semicolons(open.back())) {
        return Error(t.Pos, "unexpected " + Describe(t) + ", expected ',' or " +
                                std::string(1, CloserOf(toks_[open.back()].Text)));
      }
      if (IsOpener(t)) {
        open.push_back(k);
      } else if (IsCloser(t)) {
        if (open.empty() || CloserOf(toks_[open.back()].Text) != t.Text[0]) {
          return Error(t.Pos, "unexpected " + std::string(t.Text));
        }
        match_[open.back()] = k;
        open.pop_back();
      } else if (t.Kind == TokenKind::kEof && !open.empty()) {
        return Error(
            t.Pos, "unexpected EOF, expected " + std::string(1, CloserOf(toks_[open.back()].Text)));
      }
    }
    return {};
  }

  base::Result<void> ExpectDeclEnd() {
    if (Tok().Kind == TokenKind::kSemicolon) {
      Advance();
      return {};
    }
    if (Tok().Kind == TokenKind::kEof) return {};
    return Unexpected("';'");
  }

  // The doc comment of the token at k: the last group of adjacent comment
  // lines between the token before it and k, when that group ends on the
  // line right above k and is not a comment trailing the token before.
  std::optional<size_t> LeadComment(size_t k) const {
    if (k == 0) return std::nullopt;
    const Token& prev = toks_[k - 1];
    auto by_pos = [](const Token& c, size_t pos) { return c.Pos < pos; };
    auto first = std::lower_bound(comments_.begin(), comments_.end(), prev.Pos, by_pos);
    auto last = std::lower_bound(first, comments_.end(), toks_[k].Pos, by_pos);
    if (first == last) return std::nullopt;
    auto end_line = [&](const Token& c) { return lines_.LineOf(c.End - 1); };
    const int prev_line = lines_.LineOf(prev.Pos);
    auto it = first;
    // Comments that start on the line of the token before trail it.
    if (lines_.LineOf(it->Pos) == prev_line) {
      int line = prev_line;
      while (it != last && lines_.LineOf(it->Pos) <= line) line = end_line(*it++);
    }
    std::optional<size_t> group;
    int group_end = -1;
    while (it != last) {
      group = it->Pos;
      group_end = end_line(*it);
      ++it;
      while (it != last && lines_.LineOf(it->Pos) <= group_end + 1) group_end = end_line(*it++);
    }
    if (group && group_end + 1 == lines_.LineOf(toks_[k].Pos)) return group;
    return std::nullopt;
  }

  base::Result<void> ParseImport() {
    Advance();
    auto spec = [&]() -> base::Result<void> {
      if (Tok().Kind == TokenKind::kIdent || Tok().IsOp(".")) Advance();
      if (Tok().Kind != TokenKind::kString) return Error(Tok().Pos, "missing import path");
      Advance();
      return {};
    };
    if (!Tok().IsOp("(")) {
      if (auto one = spec(); !one) return one;
      return ExpectDeclEnd();
    }
    size_t close = match_[i_];
    Advance();
    while (i_ < close) {
      if (auto one = spec(); !one) return one;
      if (i_ == close) break;
      if (Tok().Kind != TokenKind::kSemicolon) return Unexpected("';'");
      Advance();
    }
    SkipToAfter(close);
    return ExpectDeclEnd();
  }

  void SkipToAfter(size_t close) {
    last_end_ = toks_[close].End;
    i_ = close + 1;
  }

  base::Result<void> ParseFunc() {
    Decl d;
    d.Kind = DeclKind::kFunc;
    d.Start = Tok().Pos;
    d.Doc = LeadComment(i_);
    Advance();
    if (Tok().IsOp("(")) {
      auto receiver = ReadReceiver();
      if (!receiver) return base::Fail(receiver.error());
      if (*receiver) {
        d.HasReceiver = true;
        d.Receiver = **receiver;
      }
      SkipBracketed();
    }
    if (Tok().Kind != TokenKind::kIdent) return Unexpected("function name");
    d.Name = std::string(Tok().Text);
    d.NamePos = Tok().Pos;
    Advance();
    if (Tok().IsOp("[")) {
      if (d.HasReceiver) return Error(Tok().Pos, "method must have no type parameters");
      if (match_[i_] == i_ + 1) return Error(Tok().Pos, "empty type parameter list");
      SkipBracketed();
    }
    if (!Tok().IsOp("(")) return Unexpected("'('");
    SkipBracketed();
    if (Tok().IsOp("(")) {
      SkipBracketed();
    } else if (StartsType(Tok())) {
      if (auto result = SkipType(); !result) return result;
    }
    if (Tok().IsOp("{")) SkipBracketed();
    d.End = last_end_;
    Push(std::move(d));
    return ExpectDeclEnd();
  }

  // The first receiver's type, or nothing for an empty receiver list.
  base::Result<std::optional<ReceiverType>> ReadReceiver() {
    size_t close = match_[i_];
    struct Entry {
      size_t Begin, End;  // the whole entry
      size_t TypeBegin;   // its type (Begin when unnamed)
      bool Named;
    };
    std::vector<Entry> entries;
    size_t begin = i_ + 1;
    for (size_t k = begin; k <= close;) {
      const Token& t = toks_[k];
      if (k < close && t.Kind == TokenKind::kSemicolon) {
        return Error(t.Pos, "expected ',', found " + Describe(t));
      }
      if (k < close && IsOpener(t)) {
        k = match_[k] + 1;
        continue;
      }
      if (k < close && !t.IsOp(",")) {
        ++k;
        continue;
      }
      if (k == begin) {
        if (k < close) return Error(t.Pos, "expected receiver, found ','");
        break;  // "()" or a trailing comma
      }
      Entry e{begin, k, begin, false};
      const Token& first = toks_[begin];
      if (first.Kind == TokenKind::kIdent && k - begin >= 2) {
        const Token& second = toks_[begin + 1];
        if (second.IsOp(".")) {
          // pkg.T
        } else if (second.IsOp("[")) {
          // T[P] is a type; name [N]T names an array
          e.Named = match_[begin + 1] + 1 != k;
        } else {
          e.Named = true;
        }
        if (e.Named) e.TypeBegin = begin + 1;
      }
      entries.push_back(e);
      begin = k + 1;
      k = begin;
    }
    if (entries.empty()) return std::optional<ReceiverType>();
    // In "a, b T" the bare a is a name sharing the next entry's type.
    const Entry* typed = &entries.front();
    if (!typed->Named) {
      for (const Entry& e : entries) {
        if (e.Named) {
          typed = &e;
          break;
        }
      }
    }
    return std::optional<ReceiverType>(TypeRef(typed->TypeBegin, typed->End));
  }

  ReceiverType TypeRef(size_t begin, size_t end) const {
    ReceiverType r;
    while (begin < end && toks_[begin].IsOp("*")) {
      ++r.Pointers;
      ++begin;
    }
    auto ident = [&](size_t k) { return toks_[k].Kind == TokenKind::kIdent; };
    if (end - begin == 1 && ident(begin)) {
      r.Shape = ReceiverType::Form::kName;
      r.Name = std::string(toks_[begin].Text);
    } else if (end - begin == 3 && ident(begin) && toks_[begin + 1].IsOp(".") && ident(begin + 2)) {
      r.Shape = ReceiverType::Form::kQualified;
      r.Qualifier = std::string(toks_[begin].Text);
      r.Name = std::string(toks_[begin + 2].Text);
    }
    return r;
  }

  // Passes over one type.
  base::Result<void> SkipType() {
    const Token& t = Tok();
    if (t.Kind == TokenKind::kIdent) {
      Advance();
      if (Tok().IsOp(".")) {
        Advance();
        if (Tok().Kind != TokenKind::kIdent) return Unexpected("name");
        Advance();
      }
      if (Tok().IsOp("[")) SkipBracketed();
      return {};
    }
    if (t.IsOp("*")) {
      Advance();
      return SkipType();
    }
    if (t.IsOp("[")) {
      SkipBracketed();
      return SkipType();
    }
    if (t.IsOp("(")) {
      SkipBracketed();
      return {};
    }
    if (t.IsKeyword("map")) {
      Advance();
      if (!Tok().IsOp("[")) return Unexpected("'['");
      SkipBracketed();
      return SkipType();
    }
    if (t.IsKeyword("chan")) {
      Advance();
      if (Tok().IsOp("<-")) Advance();
      return SkipType();
    }
    if (t.IsOp("<-")) {
      Advance();
      if (!Tok().IsKeyword("chan")) return Unexpected("'chan'");
      Advance();
      return SkipType();
    }
    if (t.IsKeyword("func")) {
      Advance();
      if (!Tok().IsOp("(")) return Unexpected("'('");
      SkipBracketed();
      if (Tok().IsOp("(")) {
        SkipBracketed();
      } else if (StartsType(Tok())) {
        return SkipType();
      }
      return {};
    }
    if (t.IsKeyword("struct") || t.IsKeyword("interface")) {
      Advance();
      if (!Tok().IsOp("{")) return Unexpected("'{'");
      SkipBracketed();
      return {};
    }
    return Unexpected("type");
  }

  // A value list, to the end of its specification: the next semicolon or
  // the group's ")", or a keyword that cannot stand in an expression outside
  // a function literal's body (the caller then reports it).
  void SkipValues() {
    while (Tok().Kind != TokenKind::kSemicolon && Tok().Kind != TokenKind::kEof &&
           !IsCloser(Tok()) && !(Tok().Kind == TokenKind::kKeyword && !IsTypeKeyword(Tok()))) {
      if (IsOpener(Tok())) {
        SkipBracketed();
      } else {
        Advance();
      }
    }
  }

  // "type", "const" or "var", with one specification or a parenthesised
  // group of them.
  base::Result<void> ParseGroup(DeclKind kind) {
    const size_t keyword = Tok().Pos;
    std::optional<size_t> decl_doc = LeadComment(i_);
    Advance();
    if (!Tok().IsOp("(")) {
      if (auto spec = ParseSpec(kind, keyword, decl_doc, false, 0); !spec) return spec;
      return ExpectDeclEnd();
    }
    size_t close = match_[i_];
    Advance();
    for (int index = 0; i_ < close; ++index) {
      if (auto spec = ParseSpec(kind, keyword, decl_doc, true, index); !spec) return spec;
      if (i_ == close) break;
      if (Tok().Kind != TokenKind::kSemicolon) return Unexpected("';'");
      Advance();
    }
    SkipToAfter(close);
    return ExpectDeclEnd();
  }

  base::Result<void> ParseSpec(DeclKind kind, size_t keyword, std::optional<size_t> decl_doc,
                               bool grouped, int index) {
    Decl d;
    d.Kind = kind;
    d.DeclPos = keyword;
    d.Doc = LeadComment(i_);
    d.DeclDoc = decl_doc;
    d.Grouped = grouped;
    if (kind == DeclKind::kType) {
      if (Tok().Kind != TokenKind::kIdent) return Unexpected("type name");
      d.Name = std::string(Tok().Text);
      d.NamePos = d.Start = Tok().Pos;
      Advance();
      if (Tok().IsOp("[") && TypeParametersAhead()) SkipBracketed();
      if (Tok().IsOp("=")) Advance();
      if (Tok().IsKeyword("struct")) d.Form = TypeForm::kStruct;
      if (Tok().IsKeyword("interface")) d.Form = TypeForm::kInterface;
      if (auto type = SkipType(); !type) return type;
      d.End = last_end_;
      Push(std::move(d));
      return {};
    }
    std::vector<std::pair<std::string, size_t>> names;
    while (true) {
      if (Tok().Kind != TokenKind::kIdent) return Unexpected("name");
      names.emplace_back(Tok().Text, Tok().Pos);
      Advance();
      if (!Tok().IsOp(",")) break;
      Advance();
    }
    bool typed = false;
    bool valued = false;
    auto ends_spec = [&] {
      return Tok().Kind == TokenKind::kSemicolon || Tok().Kind == TokenKind::kEof ||
             Tok().IsOp(")");
    };
    if (!ends_spec()) {
      if (!Tok().IsOp("=")) {
        if (auto type = SkipType(); !type) return type;
        typed = true;
      }
      if (Tok().IsOp("=")) {
        Advance();
        if (ends_spec()) return Unexpected("expression");
        SkipValues();
        valued = true;
      }
    }
    if (kind == DeclKind::kVar && !typed && !valued) {
      return Error(Tok().Pos, "missing variable type or initialization");
    }
    if (kind == DeclKind::kConst && !valued && (index == 0 || typed)) {
      return Error(Tok().Pos, "missing init expr for const declaration");
    }
    d.End = last_end_;
    d.HasValues = valued;
    for (const auto& [name, pos] : names) d.SpecNames.push_back(name);
    for (const auto& [name, pos] : names) {
      Decl one = d;
      one.Name = name;
      one.NamePos = one.Start = pos;
      Push(std::move(one));
    }
    return {};
  }

  // At "[" after a type's name: type parameters ("[T any]", "[K, V any]"),
  // not an array length ("[N]", "[n * 2]", "[P *C]" as the language reads it).
  bool TypeParametersAhead() const {
    size_t close = match_[i_];
    if (close < i_ + 3) return false;
    const Token& first = toks_[i_ + 1];
    const Token& second = toks_[i_ + 2];
    if (first.Kind != TokenKind::kIdent) return false;
    if (second.Kind == TokenKind::kIdent || second.IsOp(",") || second.IsOp("~") ||
        IsTypeKeyword(second)) {
      return true;
    }
    // "[P []int]": an empty bracket pair starts a slice constraint.
    return second.IsOp("[") && match_[i_ + 2] == i_ + 3;
  }

  void Push(Decl d) {
    d.NameLine = lines_.LineOf(d.NamePos);
    d.StartLine = lines_.LineOf(d.Start);
    decls_.push_back(std::move(d));
  }

  LineIndex lines_;
  std::vector<Token> toks_;
  std::vector<Token> comments_;
  std::vector<size_t> match_;  // for each opening bracket, its closer
  size_t i_ = 0;
  size_t last_end_ = 0;  // the end of the last token passed, semicolons aside
  std::vector<Decl> decls_;
};

}  // namespace

base::Result<std::vector<Decl>> ParseTopLevel(std::string_view src) {
  auto scanned = Scan(src);
  if (!scanned) return base::Fail(scanned.error());
  return Parser(src, std::move(*scanned)).Run();
}

}  // namespace quillmar::gosource
