// Fuzzes the pinned-context block reader with text anyone could put into a
// transcript. Whatever it reads must replay without growing beyond the
// input (no entity expansion), and a state it accepts must encode to a
// block that replays to the same set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/projection/pinned_revision.h"

namespace {

using namespace quillmar::agent::projection;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "pinned context reader broke: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  auto block = DecodePinnedContextRevision(text);
  if (block) {
    size_t total = block->Instruction.size();
    for (const auto& change : block->ChangedFiles) total += change.Content.size();
    // References shrink text: nothing decoded is longer than its source.
    Check(total <= size, "decoded text longer than the block");
  }
  quillmar::transcript::Message message{
      .Role = "user", .Origin = "host", .Content = "<pinned_context_revision" + text};
  PinnedContextState state = ApplyPinnedContextRevision(EmptyPinnedContextState(), message);
  if (!state.Broken && state.Seen) {
    auto again = EncodePinnedContextRevision(state, kPinnedKindCheckpoint, {});
    Check(again.has_value(), "an accepted set does not encode");
    quillmar::transcript::Message replay{.Role = "user", .Origin = "host", .Content = *again};
    PinnedContextState replayed = ApplyPinnedContextRevision(EmptyPinnedContextState(), replay);
    Check(!replayed.Broken && replayed.Files == state.Files && replayed.Issues == state.Issues,
          "an accepted set does not replay");
  }
  return 0;
}
