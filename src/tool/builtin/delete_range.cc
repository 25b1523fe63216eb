// delete_range locates its lines in the text with every carriage return
// removed (so an anchor written without "\r" matches a CRLF line), but cuts
// the deleted lines' bytes out of the text as read: every kept line keeps
// its own line ending, a lone "\r" included, and a call that deletes
// nothing writes nothing.
#include "tool/builtin/delete_range.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "tool/call_arguments.h"
#include "tool/builtin/write_records.h"

namespace quillmar::tool::builtin {
namespace {

struct DeleteRangeArgs {
  std::string Path;
  std::string StartAnchor;
  std::string EndAnchor;
  std::optional<bool> Inclusive;
};

base::Result<DeleteRangeArgs> DecodeArgs(std::string_view args) {
  DeleteRangeArgs out;
  auto read = ReadCallArgs(args, "deleteRangeArgs", [&](base::JsonObjectReader& r) {
    r.Str("path", out.Path);
    r.Str("start_anchor", out.StartAnchor);
    r.Str("end_anchor", out.EndAnchor);
    r.OptBool("inclusive", out.Inclusive);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  if (out.Path.empty()) return base::Fail(base::New("path is required"));
  return out;
}

// The text cut after every "\n": line i is Text[Starts[i], Ends[i]), its
// line feed included. A text that ends with a line feed has an empty last
// line, as splitting at "\n" gives.
struct Lines {
  std::vector<std::string> Plain;  // each line without "\n" and without any "\r"
  std::vector<size_t> Starts;
  std::vector<size_t> Ends;
};

Lines SplitLines(std::string_view text) {
  Lines out;
  size_t start = 0;
  while (true) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view body =
        text.substr(start, (lf == std::string_view::npos ? text.size() : lf) - start);
    std::string plain(body);
    std::erase(plain, '\r');
    out.Plain.push_back(std::move(plain));
    out.Starts.push_back(start);
    out.Ends.push_back(end);
    if (lf == std::string_view::npos) break;
    start = end;
  }
  return out;
}

// " (matching lines include 3, 17, 40)": at most five numbers, then ", ...".
std::string LineMatchSummary(const std::vector<std::string>& lines, std::string_view anchor) {
  std::vector<size_t> numbers;
  bool more = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != anchor) continue;
    if (numbers.size() == 5) {
      more = true;
      break;
    }
    numbers.push_back(i + 1);
  }
  if (numbers.empty()) return "";
  return fmt::format(" (matching lines include {}{})", fmt::join(numbers, ", "),
                     more ? ", ..." : "");
}

// The one line equal to anchor.
base::Result<size_t> FindAnchor(const std::vector<std::string>& lines, std::string_view anchor,
                                std::string_view which, const std::string& path) {
  std::optional<size_t> found;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != anchor) continue;
    if (found) {
      return base::Fail(base::Errorf(
          "{} is not unique in {}{}; add nearby unique code, not just repeated separator lines",
          which, path, LineMatchSummary(lines, anchor)));
    }
    found = i;
  }
  if (!found) return base::Fail(base::Errorf("{} not found in {}", which, path));
  return *found;
}

struct RangeTarget {
  OpenedFile File;
  bool Inclusive = true;
  Lines Split;
  size_t StartIndex = 0;
  size_t EndIndex = 0;
  size_t From = 0;  // first line to delete
  size_t To = 0;    // last line to delete
  bool NonEmpty = false;
};

// The call's step says whether it previews (leaving its handle) or
// executes (taking it); another use of the target neither.
enum class Step { kPreview, kExecution, kOther };

base::Result<RangeTarget> ResolveTarget(const FileRewriter& rewriter, const base::Context& ctx,
                                        std::string_view args, Step step) {
  auto once = DecodeOnce<&DecodeArgs>(args);
  if (!once) return base::Fail(once.error());
  const auto* decoded = once->get();
  if (decoded->StartAnchor.empty()) return base::Fail(base::New("start_anchor is required"));
  if (decoded->EndAnchor.empty()) return base::Fail(base::New("end_anchor is required"));
  PreviewedCall call{step == Step::kOther ? nullptr : *once, step == Step::kExecution};
  auto file = rewriter.Open(ctx, "delete_range", decoded->Path, OpenFor::kPreview, call);
  if (!file) return base::Fail(file.error());
  RangeTarget t;
  t.File = std::move(*file);
  t.Inclusive = decoded->Inclusive.value_or(true);
  t.Split = SplitLines(t.File.Source.Text);
  const std::string& path = t.File.Path;
  const auto& lines = t.Split.Plain;
  auto start = FindAnchor(lines, decoded->StartAnchor, "start_anchor", path);
  if (!start) return base::Fail(start.error());
  auto end = FindAnchor(lines, decoded->EndAnchor, "end_anchor", path);
  if (!end) return base::Fail(end.error());
  t.StartIndex = *start;
  t.EndIndex = *end;
  if (t.EndIndex < t.StartIndex) {
    return base::Fail(base::Errorf("start_anchor appears after end_anchor (lines {} and {})",
                                   t.StartIndex + 1, t.EndIndex + 1));
  }
  if (t.Inclusive) {
    t.From = t.StartIndex;
    t.To = t.EndIndex;
    t.NonEmpty = true;
  } else {
    if (t.StartIndex == t.EndIndex) {
      return base::Fail(base::Errorf(
          "start_anchor and end_anchor match the same line in {}; with inclusive=false there is "
          "nothing between them to delete",
          path));
    }
    t.From = t.StartIndex + 1;
    t.NonEmpty = t.EndIndex >= t.StartIndex + 2;
    t.To = t.NonEmpty ? t.EndIndex - 1 : t.From;
  }
  if (t.NonEmpty && detail::ChecksBraceBlocks(path)) {
    if (auto whole = detail::CheckBraceCompleteDeletion(lines, t.From, t.To, path); !whole) {
      return base::Fail(whole.error());
    }
  }
  return t;
}

// The text without the deleted lines' bytes. When the deletion reaches the
// end of a text whose last line has no line feed, the line ending before it
// goes too, so the text still ends without one.
std::string DeleteLines(const RangeTarget& t) {
  const std::string& text = t.File.Source.Text;
  if (!t.NonEmpty) return text;
  size_t cut_start = t.Split.Starts[t.From];
  size_t cut_end = t.Split.Ends[t.To];
  bool last_without_lf = cut_end == text.size() && (text.empty() || text.back() != '\n');
  if (last_without_lf && t.From > 0) {
    cut_start = t.Split.Ends[t.From - 1] - 1;  // the "\n" of the line before
    if (cut_start > 0 && text[cut_start - 1] == '\r') --cut_start;
  }
  std::string out;
  out.reserve(text.size() - (cut_end - cut_start));
  out.append(text, 0, cut_start);
  out.append(text, cut_end, std::string::npos);
  return out;
}

struct PreparedDeletion {
  RangeTarget Target;
  std::string NewText;
  diff::Change Change;
};

base::Result<PreparedDeletion> Prepare(const FileRewriter& rewriter, const base::Context& ctx,
                                       std::string_view args, Step step) {
  auto target = ResolveTarget(rewriter, ctx, args, step);
  if (!target) return base::Fail(target.error());
  PreparedDeletion out{std::move(*target), {}, {}};
  out.NewText = DeleteLines(out.Target);
  out.Change = diff::Build(out.Target.File.Path, out.Target.File.Source.Text, out.NewText,
                           diff::kKindModify);
  return out;
}

// A brace's pair: the 0-based lines of its "{" and "}", -1 for a side that
// has no partner.
struct BracePair {
  int64_t OpenLine = -1;
  int64_t CloseLine = -1;
};

// Every pair in the order their closing braces stand, then the openers
// never closed. Quotes, escapes and comments are followed so that braces
// inside them do not count; a double- or single-quoted string ends with its
// line, a backtick string and a block comment go on.
std::vector<BracePair> BracePairsByLine(const std::vector<std::string>& lines) {
  std::vector<BracePair> pairs;
  std::vector<int64_t> open;
  bool in_block_comment = false;
  char quote = 0;
  bool escape = false;
  for (size_t l = 0; l < lines.size(); ++l) {
    const std::string& line = lines[l];
    const auto at = static_cast<int64_t>(l);
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      char next = i + 1 < line.size() ? line[i + 1] : '\0';
      if (in_block_comment) {
        if (c == '*' && next == '/') {
          in_block_comment = false;
          ++i;
        }
        continue;
      }
      if (quote != 0) {
        if (escape) {
          escape = false;
        } else if (c == '\\') {
          escape = true;
        } else if (c == quote) {
          quote = 0;
        }
        continue;
      }
      if (c == '/' && next == '*') {
        in_block_comment = true;
        ++i;
      } else if (c == '/' && next == '/') {
        break;
      } else if (c == '"' || c == '\'' || c == '`') {
        quote = c;
      } else if (c == '{') {
        open.push_back(at);
      } else if (c == '}') {
        if (open.empty()) {
          pairs.push_back({-1, at});
        } else {
          pairs.push_back({open.back(), at});
          open.pop_back();
        }
      }
    }
    if (quote == '"' || quote == '\'') quote = 0;
    escape = false;
  }
  for (int64_t line : open) pairs.push_back({line, -1});
  return pairs;
}

}  // namespace

namespace detail {

bool ChecksBraceBlocks(std::string_view path) {
  static constexpr std::array<std::string_view, 31> kExtensions = {
      ".c",    ".h",    ".cc",   ".cs",   ".go",    ".hh",    ".js",    ".kt",
      ".rs",   ".ts",   ".cjs",  ".cpp",  ".css",   ".cxx",   ".hpp",   ".htm",
      ".jsx",  ".kts",  ".mjs",  ".php",  ".tsx",   ".vue",   ".html",  ".java",
      ".json", ".less", ".sass", ".scss", ".jsonc", ".swift", ".svelte"};
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = path.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return false;
  std::string lower = base::AsciiLower(ext);
  return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

base::Result<void> CheckBraceCompleteDeletion(const std::vector<std::string>& lines, size_t from,
                                              size_t to, std::string_view path) {
  auto inside = [&](int64_t line) {
    return line >= static_cast<int64_t>(from) && line <= static_cast<int64_t>(to);
  };
  for (const BracePair& pair : BracePairsByLine(lines)) {
    if (pair.OpenLine < 0 || pair.CloseLine < 0) continue;
    bool open_in = inside(pair.OpenLine);
    bool close_in = inside(pair.CloseLine);
    if (open_in && !close_in) {
      if (pair.OpenLine == static_cast<int64_t>(to)) {
        return base::Fail(base::Errorf(
            "end_anchor in {} appears to open a code block at line {}; delete_range would delete "
            "that header but leave its closing line {} outside the range. Use an end_anchor on "
            "the block's closing line, or use edit_file/multi_edit with the full exact block",
            path, pair.OpenLine + 1, pair.CloseLine + 1));
      }
      return base::Fail(base::Errorf(
          "delete_range in {} would cut a code block: opening brace at line {} is deleted but its "
          "closing brace at line {} is kept. Choose anchors that include the whole block, or use "
          "edit_file/multi_edit with the full exact block",
          path, pair.OpenLine + 1, pair.CloseLine + 1));
    }
    if (close_in && !open_in) {
      return base::Fail(base::Errorf(
          "delete_range in {} would cut a code block: closing brace at line {} is deleted but its "
          "opening brace at line {} is kept. Choose anchors that include the whole block, or use "
          "edit_file/multi_edit with the full exact block",
          path, pair.CloseLine + 1, pair.OpenLine + 1));
    }
  }
  return {};
}

}  // namespace detail

std::string DeleteRangeTool::Description() const {
  return "Delete a contiguous text range from a file using exact start/end text anchors. Each "
         "anchor must match exactly one line. Returns unified diff on success. Use for large "
         "deletions — smaller changes should use edit_file.";
}

std::string DeleteRangeTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("path":{"type":"string","description":"File path"},)js"
         R"js("start_anchor":{"type":"string","description":"Exact text of the first line to delete (must be unique in the file)"},)js"
         R"js("end_anchor":{"type":"string","description":"Exact text of the last line to delete (must be unique in the file)"},)js"
         R"js("inclusive":{"type":"boolean","description":"Whether to include the anchor lines in the deletion (default true)"}},)js"
         R"js("required":["path","start_anchor","end_anchor"]})js";
}

base::Result<std::string> DeleteRangeTool::Execute(const base::Context& ctx,
                                                   std::string_view args) const {
  auto prepared = Prepare(Rewriter(), ctx, args, Step::kExecution);
  if (!prepared) return base::Fail(prepared.error());
  OpenedFile& file = prepared->Target.File;
  if (auto confined = Rewriter().ConfineForWrite(ctx, "delete_range", file); !confined) {
    return base::Fail(confined.error());
  }
  // Anchors on neighbouring lines with inclusive=false delete nothing:
  // nothing is written, and the diff is empty.
  if (prepared->Target.NonEmpty) {
    if (auto wrote = Rewriter().Publish(ctx, file, prepared->NewText); !wrote) {
      return base::Fail(wrote.error());
    }
  }
  return prepared->Change.Diff;
}

base::Result<diff::Change> DeleteRangeTool::Preview(const base::Context& ctx,
                                                    std::string_view args) const {
  auto prepared = Prepare(Rewriter(), ctx, args, Step::kPreview);
  if (!prepared) return base::Fail(prepared.error());
  return std::move(prepared->Change);
}

base::Result<AnchoredTextTargetInfo> DeleteRangeTool::ResolveAnchoredTextTarget(
    const base::Context& ctx, std::string_view args) const {
  auto target = ResolveTarget(Rewriter(), ctx, args, Step::kOther);
  if (!target) return base::Fail(target.error());
  AnchoredTextTargetInfo info;
  info.Path = target->File.Path;
  info.Inclusive = target->Inclusive;
  info.StartLine = static_cast<int64_t>(target->StartIndex) + 1;
  info.EndLine = static_cast<int64_t>(target->EndIndex) + 1;
  for (size_t i = target->StartIndex; i <= target->EndIndex; ++i) {
    info.LineHashes.push_back(ContentDigest(target->Split.Plain[i]));
  }
  return info;
}

base::Result<std::string> DeleteRangeTool::DecodePath(std::string_view args) {
  auto decoded = DecodeOnce<&DecodeArgs>(args);
  if (!decoded) return base::Fail(decoded.error());
  return (*decoded)->Path;
}

}  // namespace quillmar::tool::builtin
