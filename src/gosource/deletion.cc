#include "gosource/deletion.h"

#include <algorithm>

#include "base/error.h"
#include "gosource/scanner.h"

namespace quillmar::gosource {

base::Result<LineCut> DeletionLines(std::string_view src, const std::vector<Decl>& decls,
                                    size_t index) {
  const Decl& d = decls[index];
  size_t start = d.Start;
  std::optional<size_t> doc = d.Doc;
  if (d.Kind != DeclKind::kFunc && !d.Grouped) {
    // A "type" or "var" keyword left behind would break the file.
    start = d.DeclPos;
    if (!doc) doc = d.DeclDoc;
  }
  const size_t begin = doc.value_or(start);
  LineCut cut;
  size_t line_start = begin == 0 ? std::string_view::npos : src.rfind('\n', begin - 1);
  cut.Begin = line_start == std::string_view::npos ? 0 : line_start + 1;
  size_t line_end = src.find('\n', d.End);
  cut.End = line_end == std::string_view::npos ? src.size() : line_end + 1;

  if (d.Kind == DeclKind::kConst && d.HasValues) {
    // A constant without values in the same group repeats the values of
    // the one before it; without them it would have none.
    for (size_t k = index + 1; k < decls.size() && decls[k].DeclPos == d.DeclPos; ++k) {
      if (decls[k].Start >= d.End) {
        if (!decls[k].HasValues) {
          return base::Fail(base::Errorf(
              "gives the values that {} after it repeats; deleting it would leave {} without "
              "any",
              decls[k].Name, decls[k].Name));
        }
        break;
      }
    }
  }

  auto scanned = Scan(src);
  if (!scanned) return base::Fail(scanned.error());
  LineIndex lines(src);
  auto shares = [&](size_t pos, std::string_view what) {
    return base::Fail(base::Errorf("shares line {} with {}", lines.LineOf(pos), what));
  };
  for (const Token& t : scanned->Tokens) {
    if (t.Kind == TokenKind::kEof) continue;
    size_t end = std::max(t.End, t.Pos + 1);
    bool on_cut_lines = t.Pos < cut.End && end > cut.Begin;
    bool own = t.Pos >= begin && t.Pos < d.End;
    // The semicolon that ends it (written or at the line break) goes too.
    bool closing = t.Kind == TokenKind::kSemicolon && t.Pos >= d.End;
    if (on_cut_lines && !own && !closing)
      return shares(std::max(t.Pos, cut.Begin), "other code that deleting its lines would remove");
  }
  for (const Token& c : scanned->Comments) {
    bool overlaps = c.Pos < cut.End && c.End > cut.Begin;
    if (overlaps && (c.Pos < cut.Begin || c.End > cut.End)) {
      return shares(c.Pos < cut.Begin ? cut.Begin : c.Pos,
                    "part of a comment that deleting its lines would cut in two");
    }
  }
  return cut;
}

}  // namespace quillmar::gosource
