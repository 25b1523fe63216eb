#include "tool/builtin/replacement_receipt.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"

namespace quillmar::tool::builtin {
namespace {

constexpr std::string_view kHeading = "\nActual replacement receipt after write:\n";
constexpr std::string_view kBlockTruncatedMark =
    "\n…[replacement receipt truncated; use read_file for complete current contents]…\n";
constexpr size_t kBlockLimit = 2048;

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void AppendReceiptSpan(std::string& out, char prefix, std::string_view span) {
  if (span.empty()) {
    out += prefix;
    out += "<empty>\n";
    return;
  }
  size_t start = 0;
  while (start < span.size()) {
    size_t nl = span.find('\n', start);
    size_t end = nl == std::string_view::npos ? span.size() : nl;
    out += prefix;
    out.append(span.substr(start, end - start));
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::string ClipSpan(std::string_view text, size_t budget) {
  if (text.size() <= budget) return std::string(text);
  return ClipUtf8HeadTail(text, budget, kSpanTruncatedMark);
}

}  // namespace

std::string ClipUtf8HeadTail(std::string_view text, size_t limit, std::string_view mark) {
  if (limit < mark.size() + 1) {
    size_t cut = std::min(limit, mark.size());
    while (cut > 0 && cut < mark.size() && Continuation(mark[cut])) --cut;
    return std::string(mark.substr(0, cut));
  }
  size_t room = limit - mark.size();
  size_t head = room * 3 / 4;
  size_t tail = room - head;
  head = std::min(head, text.size());
  while (head > 0 && head < text.size() && Continuation(text[head])) --head;
  size_t tail_start = text.size() > tail ? text.size() - tail : 0;
  while (tail_start < text.size() && Continuation(text[tail_start])) ++tail_start;
  std::string out(text.substr(0, head));
  out.append(mark);
  out.append(text.substr(tail_start));
  return out;
}

std::string RenderPostWriteReceipts(const std::vector<EditReplacementReceipt>& receipts) {
  const size_t n = receipts.size();
  if (n == 0) return {};
  std::vector<size_t> shown = n == 1 ? std::vector<size_t>{0} : std::vector<size_t>{0, n - 1};
  size_t budget = std::max<size_t>(1792 / (2 * shown.size()), 128);
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto& r = receipts[shown[i]];
    if (i > 0) {
      out += '\n';
      if (n > 2) {
        out += fmt::format("…[{} intermediate replacement receipt(s) omitted]…\n\n", n - 2);
      }
    }
    std::string fuzzy;
    if (r.Fuzzy) {
      fuzzy = ", fuzzy match";
      if (r.Occurrences > 1) fuzzy += ", first matched sample shown";
    }
    out += fmt::format("@@ replacement {} of {} ({} occurrence(s){}) @@\n", shown[i] + 1, n,
                       std::max(r.Occurrences, 1), fuzzy);
    AppendReceiptSpan(out, '-', ClipSpan(r.Matched, budget));
    AppendReceiptSpan(out, '+', ClipSpan(r.Replacement, budget));
  }
  if (out.size() <= kBlockLimit) return out;
  return ClipUtf8HeadTail(out, kBlockLimit, kBlockTruncatedMark);
}

std::string WithActualPostWriteReceipts(std::string_view message,
                                        const std::vector<EditReplacementReceipt>& receipts) {
  if (receipts.empty()) return std::string(message);
  std::string block = RenderPostWriteReceipts(receipts);
  if (base::TrimAsciiSpace(block).empty()) return std::string(message);
  std::string out(message);
  out.append(kHeading);
  out.append(block);
  return out;
}

}  // namespace quillmar::tool::builtin
