#include "gosource/scanner.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/error.h"
#include "base/utf8.h"

namespace quillmar::gosource {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

constexpr std::array<std::string_view, 25> kKeywords = {
    "break",  "case",        "chan", "const",   "continue", "default", "defer",
    "else",   "fallthrough", "for",  "func",    "go",       "goto",    "if",
    "import", "interface",   "map",  "package", "range",    "return",  "select",
    "struct", "switch",      "type", "var"};

// Longest first, so that the first prefix found is the token.
constexpr std::array<std::string_view, 47> kOperators = {
    "<<=", ">>=", "&^=", "...", "&&", "||", "<-", "++", "--", "==", "!=", "<=",
    ">=",  ":=",  "+=",  "-=",  "*=", "/=", "%=", "&=", "|=", "^=", "<<", ">>",
    "&^",  "+",   "-",   "*",   "/",  "%",  "&",  "|",  "^",  "<",  ">",  "=",
    "!",   "(",   ")",   "[",   "]",  "{",  "}",  ",",  ".",  ":",  "~"};

bool IdentStart(unsigned char c) {
  return base::IsAsciiAlpha(static_cast<char>(c)) || c == '_' || c >= 0x80;
}
bool IdentPart(unsigned char c) {
  return IdentStart(c) || base::IsAsciiDigit(static_cast<char>(c));
}

class Scanner {
 public:
  Scanner(std::string_view src, size_t* fault_pos)
      : src_(src), lines_(src), fault_pos_(fault_pos) {}

  base::Result<Scanned> Run() {
    if (auto valid = CheckBytes(); !valid) return base::Fail(valid.error());
    if (src_.starts_with(kBom)) pos_ = kBom.size();
    while (true) {
      SkipSpace();
      if (pos_ >= src_.size()) {
        if (insert_semi_) Emit(TokenKind::kSemicolon, pos_, pos_);
        Emit(TokenKind::kEof, pos_, pos_);
        return std::move(out_);
      }
      char c = src_[pos_];
      char next = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';
      if (c == '\n') {  // only reached when a semicolon is due
        Emit(TokenKind::kSemicolon, pos_, pos_);
        insert_semi_ = false;
        ++pos_;
        continue;
      }
      if (c == '/' && next == '/') {
        size_t end = src_.find('\n', pos_);
        if (end == std::string_view::npos) end = src_.size();
        if (insert_semi_) Emit(TokenKind::kSemicolon, pos_, pos_);
        insert_semi_ = false;
        EmitComment(pos_, end);
        pos_ = end;
        continue;
      }
      if (c == '/' && next == '*') {
        size_t close = src_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return Failure(pos_, "comment not terminated");
        size_t end = close + 2;
        // A comment that spans lines ends the line for the semicolon rule.
        if (insert_semi_ && src_.substr(pos_, end - pos_).find('\n') != std::string_view::npos) {
          Emit(TokenKind::kSemicolon, pos_, pos_);
          insert_semi_ = false;
        }
        EmitComment(pos_, end);
        pos_ = end;
        continue;
      }
      auto uc = static_cast<unsigned char>(c);
      if (IdentStart(uc)) {
        ScanIdent();
      } else if (base::IsAsciiDigit(c) || (c == '.' && base::IsAsciiDigit(next))) {
        ScanNumber();
      } else if (c == '"') {
        if (auto s = ScanString(); !s) return base::Fail(s.error());
      } else if (c == '`') {
        size_t close = src_.find('`', pos_ + 1);
        if (close == std::string_view::npos)
          return Failure(pos_, "raw string literal not terminated");
        Emit(TokenKind::kString, pos_, close + 1);
        pos_ = close + 1;
        insert_semi_ = true;
      } else if (c == '\'') {
        if (auto r = ScanRune(); !r) return base::Fail(r.error());
      } else if (c == ';') {
        Emit(TokenKind::kSemicolon, pos_, pos_ + 1);
        ++pos_;
        insert_semi_ = false;
      } else if (auto op = MatchOperator(); !op.empty()) {
        Emit(TokenKind::kOperator, pos_, pos_ + op.size());
        pos_ += op.size();
        insert_semi_ = op == ")" || op == "]" || op == "}" || op == "++" || op == "--";
      } else {
        return Failure(pos_, "invalid character " + std::string(1, c));
      }
    }
  }

 private:
  base::Result<void> CheckBytes() const {
    size_t at = src_.starts_with(kBom) ? kBom.size() : 0;
    while (at < src_.size()) {
      auto c = static_cast<unsigned char>(src_[at]);
      if (c == 0) return Failure(at, "illegal character NUL");
      if (c < 0x80) {
        ++at;
        continue;
      }
      base::DecodedRune rune = base::DecodeRune(src_.substr(at));
      if (rune.Invalid()) return Failure(at, "illegal UTF-8 encoding");
      if (rune.Rune == 0xFEFF) return Failure(at, "illegal byte order mark");
      at += rune.Size;
    }
    return {};
  }

  base::Failure Failure(size_t at, std::string_view message) const {
    if (fault_pos_) *fault_pos_ = at;
    return base::Fail(base::Errorf("{}:{}: {}", lines_.LineOf(at), lines_.ColumnOf(at), message));
  }

  void SkipSpace() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || (c == '\n' && !insert_semi_)) {
        ++pos_;
      } else {
        return;
      }
    }
  }

  void Emit(TokenKind kind, size_t pos, size_t end) {
    out_.Tokens.push_back(Token{kind, pos, end, src_.substr(pos, end - pos)});
  }
  void EmitComment(size_t pos, size_t end) {
    out_.Comments.push_back(Token{TokenKind::kComment, pos, end, src_.substr(pos, end - pos)});
  }

  void ScanIdent() {
    size_t start = pos_;
    while (pos_ < src_.size() && IdentPart(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    std::string_view word = src_.substr(start, pos_ - start);
    bool keyword = std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
    Emit(keyword ? TokenKind::kKeyword : TokenKind::kIdent, start, pos_);
    insert_semi_ = !keyword || word == "break" || word == "continue" || word == "fallthrough" ||
                   word == "return";
  }

  // Numbers are taken loosely (digits, letters, "_", "." and an exponent's
  // sign): nothing the declaration reader needs depends on their value.
  void ScanNumber() {
    size_t start = pos_;
    std::string_view rest = src_.substr(start);
    bool hex = rest.starts_with("0x") || rest.starts_with("0X");
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (base::IsAsciiAlnum(c) || c == '_' || c == '.') {
        ++pos_;
        continue;
      }
      char prev = src_[pos_ - 1];
      bool exponent = (!hex && (prev == 'e' || prev == 'E')) || prev == 'p' || prev == 'P';
      if ((c != '+' && c != '-') || !exponent) break;
      ++pos_;
    }
    Emit(TokenKind::kNumber, start, pos_);
    insert_semi_ = true;
  }

  base::Result<void> ScanString() {
    size_t start = pos_;
    size_t at = pos_ + 1;
    while (true) {
      if (at >= src_.size() || src_[at] == '\n') {
        return Failure(start, "string literal not terminated");
      }
      if (src_[at] == '\\') {
        if (at + 1 >= src_.size() || src_[at + 1] == '\n') {
          return Failure(at, "escape sequence not terminated");
        }
        at += 2;
        continue;
      }
      if (src_[at] == '"') break;
      ++at;
    }
    Emit(TokenKind::kString, start, at + 1);
    pos_ = at + 1;
    insert_semi_ = true;
    return {};
  }

  base::Result<void> ScanRune() {
    size_t start = pos_;
    size_t at = pos_ + 1;
    size_t chars = 0;
    bool escaped = false;
    while (true) {
      if (at >= src_.size() || src_[at] == '\n') {
        return Failure(start, "rune literal not terminated");
      }
      char c = src_[at];
      if (c == '\'') break;
      if (c == '\\' && chars == 0) {
        if (at + 1 >= src_.size() || src_[at + 1] == '\n') {
          return Failure(at, "escape sequence not terminated");
        }
        escaped = true;
        at += 2;
        ++chars;
        continue;
      }
      base::DecodedRune rune = base::DecodeRune(src_.substr(at));
      at += std::max<size_t>(rune.Size, 1);
      if (!escaped) ++chars;
    }
    if (chars == 0) return Failure(start, "empty rune literal or unescaped ' in rune literal");
    if (chars > 1) return Failure(start, "more than one character in rune literal");
    Emit(TokenKind::kRune, start, at + 1);
    pos_ = at + 1;
    insert_semi_ = true;
    return {};
  }

  std::string_view MatchOperator() const {
    std::string_view rest = src_.substr(pos_);
    for (std::string_view op : kOperators) {
      if (rest.starts_with(op)) return op;
    }
    return {};
  }

  std::string_view src_;
  LineIndex lines_;
  size_t pos_ = 0;
  bool insert_semi_ = false;
  size_t* fault_pos_;
  Scanned out_;
};

}  // namespace

base::Result<Scanned> Scan(std::string_view src, size_t* fault_pos) {
  return Scanner(src, fault_pos).Run();
}

LineIndex::LineIndex(std::string_view src) {
  starts_.push_back(0);
  for (size_t i = 0; i < src.size(); ++i) {
    if (src[i] == '\n') starts_.push_back(i + 1);
  }
}

int LineIndex::LineOf(size_t pos) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  return static_cast<int>(it - starts_.begin());
}

int LineIndex::ColumnOf(size_t pos) const {
  size_t start = starts_[static_cast<size_t>(LineOf(pos) - 1)];
  return static_cast<int>(pos - start) + 1;
}

}  // namespace quillmar::gosource
