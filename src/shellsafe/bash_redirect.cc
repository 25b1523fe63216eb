// Redirections that do not change what a command does to the workspace:
// output to the null device and descriptor duplications. They are cut out of
// a line before it is matched against rules and recognisers.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "shellparse/bash.h"
#include "shellsafe/rules.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::shellsafe {

namespace {

using shellparse::kNoPos;
using shellparse::Redirect;
using shellparse::RedirOp;
using shellparse::Stmt;

struct RedirectSpan {
  size_t Start = 0;
  size_t End = 0;  // exclusive
};

std::string_view RedirectWordSource(std::string_view text, const shellparse::Word& word) {
  size_t start = word.Pos();
  size_t end = word.End();
  if (start == kNoPos || end == kNoPos || start > end || end > text.size()) return {};
  return base::TrimAsciiSpace(text.substr(start, end - start));
}

bool IsNullRedirectWord(std::string_view source) {
  return source == "/dev/null" || base::EqualFoldAscii(source, "$null") ||
         base::EqualFoldAscii(source, "nul");
}

bool IsSafeFdDupWord(std::string_view source) {
  if (source == "-") return true;
  if (source.empty()) return false;
  return std::all_of(source.begin(), source.end(), base::IsAsciiDigit);
}

std::optional<RedirectSpan> SafeRedirectSpan(const Redirect& redir, std::string_view text) {
  bool harmless = false;
  if (shellparse::IsFileOutputRedirect(redir.Op)) {
    harmless = IsNullRedirectWord(RedirectWordSource(text, redir.Target));
  } else if (redir.Op == RedirOp::kDupIn || redir.Op == RedirOp::kDupOut) {
    harmless = IsSafeFdDupWord(RedirectWordSource(text, redir.Target));
  }
  if (!harmless) return std::nullopt;
  size_t start = redir.Fd && redir.Fd->Pos != kNoPos ? redir.Fd->Pos : redir.OpPos;
  size_t end = redir.End;
  if (start == kNoPos) start = 0;
  if (end == kNoPos) end = 0;
  if (end < start || end > text.size()) return std::nullopt;
  return RedirectSpan{start, end};
}

// The spans of the redirections of one top-level statement and of the
// statements it joins; false when one of them is not harmless.
bool AppendSafeRedirectSpans(const Stmt& top, std::string_view text,
                             std::vector<RedirectSpan>& spans) {
  std::vector<const Stmt*> pending{&top};
  while (!pending.empty()) {
    const Stmt* stmt = pending.back();
    pending.pop_back();
    for (const Redirect& redir : stmt->Redirs) {
      std::optional<RedirectSpan> span = SafeRedirectSpan(redir, text);
      if (!span) return false;
      spans.push_back(*span);
    }
    if (stmt->Cmd.Kind == shellparse::CommandKind::kBinary) {
      if (stmt->Cmd.Right) pending.push_back(stmt->Cmd.Right.get());
      if (stmt->Cmd.Left) pending.push_back(stmt->Cmd.Left.get());
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> NormalizeBashSafeRedirectsForMatch(std::string_view command) {
  base::Result<std::shared_ptr<const shellparse::File>> file = shellparse::ParseBashShared(command);
  if (!file || shellparse::HasHereDoc(file->get())) return std::nullopt;
  std::vector<RedirectSpan> spans;
  for (const auto& stmt : (*file)->Stmts) {
    if (!AppendSafeRedirectSpans(*stmt, command, spans)) return std::nullopt;
  }
  if (spans.empty()) return std::string(command);
  std::sort(spans.begin(), spans.end(),
            [](const RedirectSpan& a, const RedirectSpan& b) { return a.Start < b.Start; });
  std::string out;
  size_t copied = 0;
  for (const RedirectSpan& span : spans) {
    if (span.Start < copied || span.End > command.size()) return std::nullopt;
    out.append(command.substr(copied, span.Start - copied));
    copied = span.End;
  }
  out.append(command.substr(copied));
  return std::string(base::TrimAsciiSpace(out));
}

}  // namespace quillmar::shellsafe
