#include "agent/batch/result_bounding.h"

#include <algorithm>

#include "agent/batch/ci_summary.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "i18n/sprintf.h"

namespace quillmar::agent::batch {
namespace {

constexpr int kMarkerRounds = 3;
constexpr size_t kErrorTailBytes = 10922;
constexpr size_t kFingerprintBytes = 12;
constexpr size_t kMarkerFieldBytes = 128;
constexpr size_t kMaxMarkerCallIdBytes = 256;

struct HeadTail {
  size_t Head;
  size_t Tail;
};

HeadTail SizesFor(std::string_view tool_name) {
  if (IsShellLikeTool(tool_name)) return {8000, 8000};
  if (tool_name == "web_fetch" || tool_name.find("read") != std::string_view::npos) {
    return {12000, 2000};
  }
  if (tool_name == "grep" || tool_name == "glob" || tool_name == "ls" || tool_name == "list_dir") {
    return {10000, 1000};
  }
  return {8000, 8000};
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Forward to the next character start at or after pos (never past limit).
size_t ForwardToBoundary(std::string_view text, size_t pos, size_t limit) {
  while (pos < limit && pos < text.size() && IsContinuation(text[pos])) ++pos;
  return pos;
}

// Back to the character start at or before pos.
size_t BackToBoundary(std::string_view text, size_t pos) {
  while (pos > 0 && pos < text.size() && IsContinuation(text[pos])) --pos;
  return pos;
}

bool ContainsErrorWord(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("error:") != std::string::npos || lower.find("panic:") != std::string::npos ||
         lower.find("fatal:") != std::string::npos;
}

// At most limit bytes, cut at a character start, with "…" when cut.
std::string CutField(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  while (end > 0 && IsContinuation(text[end])) --end;
  return std::string(text.substr(0, end)) + "…";
}

std::string Fingerprint(std::string_view raw) {
  base::Sha256Digest digest = base::Sha256(raw);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                          kFingerprintBytes));
}

}  // namespace

std::string ToolResultRef(std::string_view call_id, std::string_view output) {
  base::Sha256Hasher hasher;
  hasher.Update(call_id);
  hasher.Update(std::string_view("\0", 1));
  hasher.Update(output);
  base::Sha256Digest digest = hasher.Finish();
  return "tr-" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                                  kFingerprintBytes));
}

std::string ToolOutputRecoveryMarker(std::string_view tool_name, std::string_view call_id,
                                     std::string_view result_ref, size_t full_bytes,
                                     size_t kept_bytes) {
  std::string tool = tool_name.empty() ? "tool" : CutField(tool_name, kMarkerFieldBytes);
  std::string call = call_id.empty() ? "-" : CutField(call_id, kMarkerFieldBytes);
  // The key order is part of the instruction the model copies, so it is
  // written by hand rather than through a sorting encoder.
  std::string arguments = "{\"tool_call_id\":";
  base::AppendJsonString(arguments, call_id.size() > kMaxMarkerCallIdBytes
                                        ? std::string_view("<full tool_call_id from this tool result>")
                                        : call_id);
  arguments += ",\"result_ref\":";
  base::AppendJsonString(arguments, result_ref);
  arguments += ",\"offset\":0}";
  return i18n::Sprintf(
      "\n\n…[truncated tool=%s call_id=%s result_ref=%s original_bytes=%d kept_bytes=%d — full "
      "original retained locally; recover with use_capability(action=\"call\", "
      "capability_id=\"session:tool_result\", arguments=%s). If use_capability is unavailable, "
      "re-run the original tool with narrower arguments]…\n\n",
      tool, call, result_ref, full_bytes, kept_bytes, arguments);
}

ResultBounder::ResultBounder(const i18n::Messages& messages, FingerprintTable* fingerprints,
                             ReadFileTruncator read_file)
    : messages_(messages), fingerprints_(fingerprints), read_file_(std::move(read_file)) {}

TruncatedOutput ResultBounder::Truncate(std::string_view text, std::string_view tool_name,
                                        std::string_view call_id) const {
  const size_t n = text.size();
  if (n <= kMaxVisibleResultBytes) return {std::string(text), ""};
  if (tool_name == "read_file" && read_file_) {
    auto [bounded, notice] = read_file_(text, call_id);
    return {std::move(bounded), std::move(notice)};
  }
  HeadTail sizes = SizesFor(tool_name);
  if (ContainsErrorWord(text)) sizes.Tail = std::max(sizes.Tail, kErrorTailBytes);
  size_t head_end = ForwardToBoundary(text, std::min(sizes.Head, n), n);
  size_t tail_start = BackToBoundary(text, sizes.Tail >= n ? 0 : n - sizes.Tail);
  if (tail_start < head_end) tail_start = head_end;

  const std::string ref = ToolResultRef(call_id, text);
  auto kept = [&] { return head_end + (n - tail_start); };
  std::string marker = ToolOutputRecoveryMarker(tool_name, call_id, ref, n, kept());
  for (int round = 0; round < kMarkerRounds && marker.size() + kept() > kMaxVisibleResultBytes;
       ++round) {
    const size_t excess = marker.size() + kept() - kMaxVisibleResultBytes;
    const size_t cut = excess / 2;
    if (head_end > cut) {
      size_t previous = head_end;
      head_end = ForwardToBoundary(text, head_end - cut, previous);
    }
    const size_t rest = excess - cut;
    if (n - tail_start > rest) {
      size_t drop_to = tail_start + rest;
      // Back to a character start, but never before where the tail began.
      while (drop_to > tail_start && IsContinuation(text[drop_to])) --drop_to;
      tail_start = drop_to;
    }
    marker = ToolOutputRecoveryMarker(tool_name, call_id, ref, n, kept());
  }
  std::string out;
  out.reserve(kept() + marker.size());
  out.append(text.substr(0, head_end));
  out.append(marker);
  out.append(text.substr(tail_start));
  return {std::move(out), i18n::Sprintf(messages_.ToolOutputTruncatedFmt, n - kept(), n)};
}

std::string ResultBounder::Dedupe(std::string_view call_id, std::string_view raw,
                                  std::string candidate) const {
  if (fingerprints_ == nullptr || base::TrimSpace(raw).empty()) return candidate;
  const std::string fingerprint = Fingerprint(raw);
  auto [earlier, found] = fingerprints_->Remember(fingerprint, call_id);
  if (!found || earlier == call_id) return candidate;
  return i18n::Sprintf(
      "duplicate tool result omitted (identical to call_id=%s, fingerprint=%s). Full original "
      "remains locally; page it with session:tool_result if needed.",
      earlier, fingerprint);
}

BoundedResult ResultBounder::Bound(std::string_view raw, std::string_view tool_name,
                                   std::string_view call_id) const {
  // Only shell output is condensed as a log; see IsShellLikeTool.
  std::string summary = IsShellLikeTool(tool_name) ? SummarizeCiOutput(raw) : std::string(raw);
  const bool summarised = summary != raw;
  TruncatedOutput bounded = Truncate(summary, tool_name, call_id);
  std::string visible = Dedupe(call_id, raw, bounded.Text);
  const bool deduped = visible != bounded.Text;
  BoundedResult result{.Visible = std::move(visible), .Notice = std::move(bounded.Notice)};
  if (summarised || !result.Notice.empty() || deduped) result.Raw = std::string(raw);
  return result;
}

}  // namespace quillmar::agent::batch
