// Replacement receipts: after an old-string edit wrote a file, the model is
// shown what was actually replaced (the text found in the file, which a
// fuzzy match may have taken differently from old_string) and what was put
// in its place, bounded so that a large edit cannot flood the result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::tool::builtin {

// One replacement made by an old-string edit.
struct EditReplacementReceipt {
  std::string Matched;      // the text taken out (the first span of a replace-all)
  std::string Replacement;  // the text put in, with the file's line endings
  int Occurrences = 0;      // spans replaced
  bool Fuzzy = false;       // found by a fuzzy mode

  bool operator==(const EditReplacementReceipt&) const = default;
};

// message, then the receipt block under "Actual replacement receipt after
// write:"; message unchanged when there is nothing to show.
std::string WithActualPostWriteReceipts(std::string_view message,
                                        const std::vector<EditReplacementReceipt>& receipts);

// The block: the first and the last receipt (both when there are two), each
// span clipped to its budget, the whole block to 2048 bytes.
std::string RenderPostWriteReceipts(const std::vector<EditReplacementReceipt>& receipts);

// text (longer than limit) cut to at most limit bytes: three quarters of
// the room for its head, the rest for its tail, mark between, never
// splitting a UTF-8 character.
std::string ClipUtf8HeadTail(std::string_view text, size_t limit, std::string_view mark);

// The mark inside a clipped span.
inline constexpr std::string_view kSpanTruncatedMark = "\n…[replacement span truncated]…\n";

}  // namespace quillmar::tool::builtin
