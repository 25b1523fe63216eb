// Fuzzes change previews. Input: the old text, a 0x01 byte, the new text.
// Nothing may crash; a rendered diff must apply to the old text and give the
// new one, and its "+" and "-" lines must match the counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "diff/change.h"
#include "diff/unified_apply_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\x01');
  if (split == std::string_view::npos) return 0;
  std::string_view old_text = input.substr(0, split);
  std::string_view new_text = input.substr(split + 1);
  quillmar::diff::Change change = quillmar::diff::Build("f", old_text, new_text, "modify");
  if (change.Binary || !change.Diff.starts_with("--- ")) return 0;
  auto applied = quillmar::diff::testing::ApplyUnified(old_text, change.Diff);
  if (!applied || *applied != new_text) std::abort();
  int64_t added = 0;
  int64_t removed = 0;
  for (std::string_view line : quillmar::diff::SplitLinesKeepEnds(change.Diff)) {
    if (line.starts_with("+") && !line.starts_with("+++ ")) ++added;
    if (line.starts_with("-") && !line.starts_with("--- ")) ++removed;
  }
  if (added != change.Added || removed != change.Removed) std::abort();
  return 0;
}
