// Brace expansion split: finds the {a,b} and {x..y[..step]} forms bash
// would expand in one word and turns each into a brace-expansion part whose
// elements are words of their own. Quoted text and expansions inside a brace
// form stay whole; only unescaped literal braces and commas count.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "shellparse/bash.h"

namespace quillmar::shellparse {

namespace {

// Brace forms nested deeper than this are left as one opaque part.
constexpr int kMaxBraceDepth = 64;

// One unit of a word: a byte of a literal part (with its backslash, when
// escaped) or a whole part of another kind.
struct Atom {
  size_t Part = 0;    // index into the original parts
  size_t Offset = 0;  // byte offset inside a literal part's text
  size_t Length = 0;  // bytes of literal text (2 for an escaped byte); 0 for a whole part
  char Byte = '\0';   // the literal byte (after the backslash when escaped)
  bool Escaped = false;
};

bool IsLiteral(const Atom& atom, char c) {
  return atom.Length > 0 && !atom.Escaped && atom.Byte == c;
}

class BraceSplitter {
 public:
  explicit BraceSplitter(std::vector<WordPart> parts) : parts_(std::move(parts)) {
    for (size_t p = 0; p < parts_.size(); ++p) {
      const WordPart& part = parts_[p];
      if (part.Kind != PartKind::kLiteral) {
        atoms_.push_back(Atom{p, 0, 0, '\0', false});
        continue;
      }
      const std::string& text = part.Text;
      for (size_t k = 0; k < text.size();) {
        if (text[k] == '\\' && k + 1 < text.size()) {
          atoms_.push_back(Atom{p, k, 2, text[k + 1], true});
          k += 2;
        } else {
          atoms_.push_back(Atom{p, k, 1, text[k], false});
          k += 1;
        }
      }
    }
    MatchBraces();
  }

  std::vector<WordPart> Split() { return Build(0, atoms_.size(), 0); }

 private:
  // Pairs every unescaped "{" with the "}" that balances it and records the
  // commas at its own level, in one pass with a stack.
  void MatchBraces() {
    match_.assign(atoms_.size(), kNoPos);
    commas_.resize(atoms_.size());
    std::vector<size_t> open;
    for (size_t a = 0; a < atoms_.size(); ++a) {
      if (IsLiteral(atoms_[a], '{')) {
        open.push_back(a);
      } else if (IsLiteral(atoms_[a], '}') && !open.empty()) {
        match_[open.back()] = a;
        open.pop_back();
      } else if (IsLiteral(atoms_[a], ',') && !open.empty()) {
        commas_[open.back()].push_back(a);
      }
    }
  }

  std::string LiteralRun(size_t begin, size_t end, bool* plain) const {
    std::string text;
    for (size_t a = begin; a < end; ++a) {
      if (atoms_[a].Length == 0 || atoms_[a].Escaped) *plain = false;
      text += atoms_[a].Byte;
    }
    return text;
  }

  static std::optional<long> Integer(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    size_t k = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (k == text.size()) return std::nullopt;
    long value = 0;
    for (; k < text.size(); ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
      value = value * 10 + (text[k] - '0');
    }
    return text[0] == '-' ? -value : value;
  }

  static bool IsLetter(std::string_view text) {
    return text.size() == 1 && base::IsAsciiAlpha(text[0]);
  }

  // {x..y} or {x..y..step} with integer or single-letter ends.
  std::optional<std::vector<std::string>> Sequence(size_t begin, size_t end) const {
    bool plain = true;
    std::string text = LiteralRun(begin, end, &plain);
    if (!plain) return std::nullopt;
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
      size_t dots = text.find("..", start);
      if (dots == std::string::npos) break;
      pieces.push_back(text.substr(start, dots - start));
      start = dots + 2;
    }
    pieces.push_back(text.substr(start));
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    if (pieces.size() == 3 && !Integer(pieces[2])) return std::nullopt;
    bool numbers = Integer(pieces[0]) && Integer(pieces[1]);
    bool letters = IsLetter(pieces[0]) && IsLetter(pieces[1]);
    if (!numbers && !letters) return std::nullopt;
    return pieces;
  }

  WordPart LiteralPart(size_t begin, size_t end) const {
    WordPart part;
    part.Kind = PartKind::kLiteral;
    const Atom& first = atoms_[begin];
    part.Pos = parts_[first.Part].Pos + first.Offset;
    for (size_t a = begin; a < end; ++a) {
      const Atom& atom = atoms_[a];
      part.Text.append(parts_[atom.Part].Text, atom.Offset, atom.Length);
    }
    const Atom& last = atoms_[end - 1];
    part.End = parts_[last.Part].Pos + last.Offset + last.Length;
    return part;
  }

  // Appends atoms [begin, end) as parts, regrouping literal bytes.
  void AppendPlain(std::vector<WordPart>& out, size_t begin, size_t end) {
    size_t run = kNoPos;
    for (size_t a = begin; a <= end; ++a) {
      bool literal = a < end && atoms_[a].Length > 0;
      bool same_part = literal && run != kNoPos && atoms_[a].Part == atoms_[run].Part;
      if (run != kNoPos && !same_part) {
        out.push_back(LiteralPart(run, a));
        run = kNoPos;
      }
      if (a == end) break;
      if (literal) {
        if (run == kNoPos) run = a;
      } else {
        out.push_back(std::move(parts_[atoms_[a].Part]));
      }
    }
  }

  Word ElementWord(size_t begin, size_t end, int depth) {
    Word word;
    word.Parts = Build(begin, end, depth + 1);
    return word;
  }

  std::vector<WordPart> Build(size_t begin, size_t end, int depth) {
    std::vector<WordPart> out;
    size_t plain = begin;
    for (size_t a = begin; a < end; ++a) {
      size_t close = match_[a];
      if (!IsLiteral(atoms_[a], '{') || close == kNoPos || close >= end) continue;
      const std::vector<size_t>& commas = commas_[a];
      std::optional<std::vector<std::string>> sequence;
      if (commas.empty()) {
        sequence = Sequence(a + 1, close);
        if (!sequence) continue;  // a literal brace; its inside is scanned on
      }
      AppendPlain(out, plain, a);
      WordPart brace;
      brace.Kind = PartKind::kBraceExp;
      brace.Pos = atoms_[a].Length ? parts_[atoms_[a].Part].Pos + atoms_[a].Offset : 0;
      brace.End = parts_[atoms_[close].Part].Pos + atoms_[close].Offset + 1;
      if (depth >= kMaxBraceDepth) {
        // Too deep to take apart: the rest of the word becomes one element of
        // a part that no caller reads as static, keeping its inner parts.
        Word rest;
        AppendPlain(rest.Parts, a, end);
        brace.Elems.push_back(std::move(rest));
        out.push_back(std::move(brace));
        return out;
      }
      if (sequence) {
        brace.Sequence = true;
        for (std::string& piece : *sequence) {
          WordPart literal;
          literal.Kind = PartKind::kLiteral;
          literal.Text = std::move(piece);
          Word element;
          element.Parts.push_back(std::move(literal));
          brace.Elems.push_back(std::move(element));
        }
      } else {
        size_t start = a + 1;
        for (size_t comma : commas) {
          brace.Elems.push_back(ElementWord(start, comma, depth));
          start = comma + 1;
        }
        brace.Elems.push_back(ElementWord(start, close, depth));
      }
      out.push_back(std::move(brace));
      a = close;
      plain = close + 1;
    }
    AppendPlain(out, plain, end);
    return out;
  }

  std::vector<WordPart> parts_;
  std::vector<Atom> atoms_;
  std::vector<size_t> match_;
  std::vector<std::vector<size_t>> commas_;
};

bool WordHasUnescapedBrace(const Word& word) {
  for (const WordPart& part : word.Parts) {
    if (part.Kind != PartKind::kLiteral) continue;
    const std::string& text = part.Text;
    for (size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '\\') {
        ++k;
      } else if (text[k] == '{') {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void SplitBraces(Word& word) {
  if (!WordHasUnescapedBrace(word)) return;
  BraceSplitter splitter(std::move(word.Parts));
  word.Parts = splitter.Split();
}

}  // namespace quillmar::shellparse
